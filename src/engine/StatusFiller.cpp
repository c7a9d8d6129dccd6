/*
 * Looks at a directory's files on a worker thread and passes the findings to m_sink in timed
 * batches. Start packs the request into a Fill for m_worker, whose callback runs RunFill: first
 * size and time for each name, then the statuses from a checksum engine. The fill's number goes
 * with each batch, so a receiver can tell one fill from another.
 */
#include "engine/StatusFiller.h"

#include "engine/BackgroundPriority.h"
#include "engine/ConnectionPool.h"

#include <QElapsedTimer>

CStatusFiller::CStatusFiller(Sink sink)
    : m_sink(std::move(sink)),
      m_worker(
          [this](quint64 number, Fill &&fill, const std::atomic<bool> &cancel) {
              RunFill(number, std::move(fill), cancel);
          },
          LowerThreadPriority)
{}

quint64 CStatusFiller::Start(const CEngineContext &context, const QString &directory,
                             const QStringList &names, std::vector<qsizetype> indices)
{
    return m_worker.Give(Fill{context, directory, names, std::move(indices)});
}

void CStatusFiller::Cancel()
{
    m_worker.Cancel();
}

void CStatusFiller::RunFill(quint64 number, Fill &&fill, const std::atomic<bool> &cancel)
{
    const COwnConnection own(fill.context);
    CChecksumEngine engine(own.Context());
    Batch batch;
    QElapsedTimer clock;
    clock.start();
    const auto indexOf = [&](qsizetype index) {
        // With indices {4, 9} the name at place 1 is handed over as 9, with no indices as 1.
        return fill.indices.empty() ? index : fill.indices[static_cast<std::size_t>(index)];
    };
    // The clock is read just when a result arrives, so one slow file can hold a batch longer than
    // kBatchMs.
    const auto handOver = [&] {
        if (clock.elapsed() >= kBatchMs) {
            m_sink(number, std::move(batch), false);
            batch = {};
            clock.restart();
        }
    };
    NativeFs::StatEach(fill.directory, fill.names,
                       [&](qsizetype index, const NativeFs::Info &info) {
                           if (cancel) {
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
        &cancel);
    // The rest goes out even when it is empty, since it carries the last flag; a fill cancelled by
    // now drops it.
    if (!cancel) {
        m_sink(number, std::move(batch), true);
    }
}
