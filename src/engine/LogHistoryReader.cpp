/*
 * Turns chosen paths into a log query and answers such queries on a worker thread. LogHistoryQuery
 * sorts the paths into folder keys and file keys; Start queues a query with its context; Read
 * fetches the rows, names each one, adds the signers where there is a signature setup, and gives
 * the result to the sink unless a newer request came meanwhile.
 */
#include "engine/LogHistoryReader.h"

#include "config/CKADPath.h"
#include "config/NativeFs.h"
#include "config/PathForms.h"
#include "db/CDBNpp.h"
#include "engine/CChecksumEngine.h"
#include "engine/ConnectionPool.h"
#include "engine/Signatures.h"
#include "engine/SignedHistory.h"

#include <QHash>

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
        // Equal paths are settled first, so the check below can read the character after the
        // prefix. That character, an "l", keeps C:\Application out of C:\App.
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
    : m_sink(std::move(sink)),
      m_worker([this](quint64 number, Request &&request, const std::atomic<bool> &overtaken) {
          Read(number, std::move(request), overtaken);
      })
{}

quint64 CLogHistoryReader::Start(CDBNpp *db, CLogQuery query)
{
    CEngineContext context;
    context.db = db;
    return Start(context, std::move(query));
}

quint64 CLogHistoryReader::Start(const CEngineContext &context, CLogQuery query)
{
    return m_worker.Give(Request{context, std::move(query)});
}

void CLogHistoryReader::Read(quint64 number, Request &&request, const std::atomic<bool> &overtaken)
{
    CLogHistory history;
    const COwnConnection own(request.context);
    // Held until Read ends, because NameSigners works on the same connection after the rows are
    // named.
    if (own.Context().db == nullptr) {
        // A missing connection still reaches the sink, as a failed result without rows, so the
        // receiver learns why nothing came.
        history.result = -1;
        history.diagnostics.sqlMessage = QStringLiteral("Keine Datenbankverbindung.");
    } else {
        own.Context().db->ReadLogHistory(request.query, history);
    }
    const CChecksumEngine engine(request.context);
    PathForms::CCaseResolver resolver(engine.CodePage());
    QHash<QString, QString> names; // many rows share a key
    for (CLogRow &row : history.rows) {
        // Asked for each row because a new name may cost a disk lookup; the database read above
        // does not see this flag.
        if (overtaken) {
            return; // the newer request's answer follows
        }
        auto it = names.constFind(row.key);
        if (it == names.cend()) {
            it = names.insert(row.key, engine.ErrorListNameOfKey(row.key, resolver));
        }
        row.name = *it;
    }
    if (request.context.signatures != nullptr && own.Context().db != nullptr &&
        history.result == 0) {
        NameSigners(*own.Context().db, request.context.signatures->Setup().Trusted(), history.rows);
    }
    // Asked once more because a request may have come after the last row's check. Cancel raises
    // the number too, so a cancelled read also ends here.
    if (m_worker.IsLatest(number)) { // else overtaken: the newer request's answer follows
        m_sink(number, std::move(history));
    }
}
