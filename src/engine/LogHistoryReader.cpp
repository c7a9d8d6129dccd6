#include "engine/LogHistoryReader.h"

#include "config/CKADPath.h"
#include "config/NativeFs.h"
#include "config/PathForms.h"
#include "db/CDBNpp.h"
#include "engine/CChecksumEngine.h"
#include "engine/ConnectionPool.h"

CLogQuery LogHistoryQuery(const CChecksumEngine &engine, const QStringList &nativePaths)
{
    CLogQuery query;
    query.timeColumn = LogHistory::TimeColumnSetting();
    const CKADPath *path = engine.Context().path;
    const QString install = path != nullptr ? path->GetPath(CKADPath::PATH_INSTALL) : QString();
    if (install.isEmpty()) {
        return query;
    }
#ifdef Q_OS_WIN
    constexpr Qt::CaseSensitivity kCase = Qt::CaseInsensitive;
#else
    constexpr Qt::CaseSensitivity kCase = Qt::CaseSensitive;
#endif
    for (QString native : nativePaths) {
        while (native.size() > install.size() && PathForms::IsNativeSeparator(native.back())) {
            native.chop(1);
        }
        if (native.compare(install, kCase) == 0) {
            query.folders.append(QString());
            continue;
        }
        // The key is cut from the path by position: only a path below the installation
        // has one.
        if (!native.startsWith(install, kCase) ||
            !PathForms::IsNativeSeparator(native.at(install.size()))) {
            continue;
        }
        if (NativeFs::Stat(native).kind == NativeFs::Kind::Directory) {
            query.folders.append(engine.FileKey(native));
        } else if (engine.HasOwnKey(native)) {
            // A file that is gone has its history too.
            query.keys.append(engine.FileKey(native));
        }
    }
    return query;
}

CLogHistoryReader::CLogHistoryReader(Sink sink)
    : m_sink(std::move(sink)), m_thread([this] { Loop(); })
{}

CLogHistoryReader::~CLogHistoryReader()
{
    {
        std::lock_guard lock(m_mutex);
        m_bQuit = true;
        m_next.reset();
    }
    m_wake.notify_all();
    m_thread.join();
}

quint64 CLogHistoryReader::Start(CDBNpp *db, CLogQuery query)
{
    CEngineContext context;
    context.db = db;
    return Start(context, std::move(query));
}

quint64 CLogHistoryReader::Start(const CEngineContext &context, CLogQuery query)
{
    quint64 number = 0;
    {
        std::lock_guard lock(m_mutex);
        number = ++m_nRequests;
        m_next = Request{number, context, std::move(query)};
    }
    m_wake.notify_all();
    return number;
}

void CLogHistoryReader::Loop()
{
    for (;;) {
        Request request;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_bQuit || m_next.has_value(); });
            if (m_bQuit) {
                return;
            }
            request = std::move(*m_next);
            m_next.reset();
        }
        CLogHistory history;
        const COwnConnection own(request.context);
        if (own.Context().db == nullptr) {
            history.result = -1;
            history.diagnostics.sqlMessage = QStringLiteral("Keine Datenbankverbindung.");
        } else {
            own.Context().db->ReadLogHistory(request.query, history);
        }
        {
            std::lock_guard lock(m_mutex);
            if (m_bQuit || request.number != m_nRequests) {
                continue; // overtaken: the newer request's answer follows
            }
        }
        m_sink(request.number, std::move(history));
    }
}
