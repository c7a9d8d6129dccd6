#include "engine/StatusFiller.h"

#include "engine/BackgroundPriority.h"
#include "engine/ConnectionPool.h"

#include <QElapsedTimer>

CStatusFiller::CStatusFiller(Sink sink) : m_sink(std::move(sink)), m_thread([this] { Loop(); }) {}

CStatusFiller::~CStatusFiller()
{
    {
        std::lock_guard lock(m_mutex);
        m_bQuit = true;
        m_next.reset();
        m_cancel = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

quint64 CStatusFiller::Start(const CEngineContext &context, const QString &directory,
                             const QStringList &names, std::vector<qsizetype> indices)
{
    quint64 number = 0;
    {
        std::lock_guard lock(m_mutex);
        number = ++m_nFills;
        m_next = Fill{number, context, directory, names, std::move(indices)};
        m_cancel = true; // the fill in progress gives way
    }
    m_wake.notify_all();
    return number;
}

void CStatusFiller::Cancel()
{
    std::lock_guard lock(m_mutex);
    m_next.reset();
    m_cancel = true;
}

void CStatusFiller::Loop()
{
    LowerThreadPriority();
    for (;;) {
        Fill fill;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_bQuit || m_next.has_value(); });
            if (m_bQuit) {
                return;
            }
            fill = std::move(*m_next);
            m_next.reset();
            m_cancel = false;
        }
        RunFill(fill);
    }
}

void CStatusFiller::RunFill(const Fill &fill)
{
    const COwnConnection own(fill.context);
    CChecksumEngine engine(own.Context());
    Batch batch;
    QElapsedTimer clock;
    clock.start();
    const auto indexOf = [&](qsizetype index) {
        return fill.indices.empty() ? index : fill.indices[static_cast<std::size_t>(index)];
    };
    const auto handOver = [&] {
        if (clock.elapsed() >= kBatchMs) {
            m_sink(fill.number, std::move(batch), false);
            batch = {};
            clock.restart();
        }
    };
    NativeFs::StatEach(fill.directory, fill.names,
                       [&](qsizetype index, const NativeFs::Info &info) {
                           if (m_cancel) {
                               return false;
                           }
                           batch.facts.push_back({indexOf(index), info});
                           handOver();
                           return true;
                       });
    engine.EvaluateNames(
        fill.directory, fill.names,
        [&](CChecksumEngine::StatusResult &&result) {
            result.index = indexOf(result.index);
            batch.statuses.push_back(std::move(result));
            handOver();
        },
        &m_cancel);
    if (!m_cancel) {
        m_sink(fill.number, std::move(batch), true);
    }
}
