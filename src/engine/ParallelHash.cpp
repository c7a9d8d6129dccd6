#include "engine/ParallelHash.h"

#include "engine/BackgroundPriority.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

int DefaultThreadCount()
{
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : static_cast<int>(cores);
}

void ParallelOrdered(std::int64_t count, int threads,
                     const std::function<QString(std::int64_t)> &compute,
                     const std::function<void(std::int64_t, QString &&)> &consume)
{
    ParallelOrderedBatches(
        count, threads, 1,
        [&compute](std::int64_t first, std::int64_t) { return QStringList{compute(first)}; },
        consume);
}

namespace {

using BatchCompute = std::function<QStringList(std::int64_t first, std::int64_t n)>;
using ResultConsume = std::function<void(std::int64_t, QString &&)>;

// All on the calling thread, batch after batch.
void SerialBatches(std::int64_t count, std::int64_t batch, const BatchCompute &compute,
                   const ResultConsume &consume)
{
    for (std::int64_t first = 0; first < count; first += batch) {
        const std::int64_t n = std::min(batch, count - first);
        QStringList results = compute(first, n);
        for (std::int64_t k = 0; k < n; ++k) {
            consume(first + k, std::move(results[k]));
        }
    }
}

// The results of one run: batches computed on any thread, taken by the caller in index
// order.
class COrderedResults
{
public:
    COrderedResults(std::int64_t count, std::int64_t batch, const BatchCompute &compute)
        : m_count(count), m_batch(batch), m_compute(compute),
          m_results(static_cast<std::size_t>(count)), m_ready(static_cast<std::size_t>(count), 0)
    {}

    // Computes the next batch no thread has taken; false when there is none left.
    bool ComputeNext();
    // The result of item `i`: the caller computes batches itself until it is ready, and
    // sleeps only when none is left to take.
    QString Take(std::size_t i);
    // The workers stop at their next batch.
    void Abandon() { m_abandon = true; }

private:
    const std::int64_t m_count;
    const std::int64_t m_batch;
    const BatchCompute &m_compute;
    std::vector<QString> m_results; // under m_mutex
    std::vector<char> m_ready;      // under m_mutex
    std::mutex m_mutex;
    std::condition_variable m_readyChanged;
    std::int64_t m_waitingFor = -1; // the item the caller sleeps on; under m_mutex
    std::atomic<std::int64_t> m_next{0};
    std::atomic<bool> m_abandon{false};
};

bool COrderedResults::ComputeNext()
{
    const std::int64_t first = m_next.fetch_add(m_batch);
    if (first >= m_count || m_abandon.load()) {
        return false;
    }
    const std::int64_t n = std::min(m_batch, m_count - first);
    QStringList computed = m_compute(first, n);
    bool wake = false;
    {
        std::lock_guard lock(m_mutex);
        for (std::int64_t k = 0; k < n; ++k) {
            const auto at = static_cast<std::size_t>(first + k);
            m_results[at] = std::move(computed[k]);
            m_ready[at] = 1;
        }
        wake = m_waitingFor >= first && m_waitingFor < first + n;
    }
    // Only the item the caller waits for wakes it: a wake-up per file costs more
    // than hashing a small one.
    if (wake) {
        m_readyChanged.notify_one();
    }
    return true;
}

QString COrderedResults::Take(std::size_t i)
{
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            if (m_ready[i] != 0) {
                return std::move(m_results[i]);
            }
        }
        if (ComputeNext()) {
            continue;
        }
        std::unique_lock lock(m_mutex);
        m_waitingFor = static_cast<std::int64_t>(i);
        m_readyChanged.wait(lock, [&] { return m_ready[i] != 0; });
        m_waitingFor = -1;
        return std::move(m_results[i]);
    }
}

} // namespace

void ParallelOrderedBatches(
    std::int64_t count, int threads, std::int64_t batch,
    const std::function<QStringList(std::int64_t first, std::int64_t n)> &compute,
    const std::function<void(std::int64_t, QString &&)> &consume)
{
    if (threads <= 0) {
        threads = DefaultThreadCount();
    }
    batch = std::max<std::int64_t>(1, batch);
    if (threads == 1 || count <= batch) {
        SerialBatches(count, batch, compute, consume);
        return;
    }
    COrderedResults results(count, batch, compute);
    // The caller hashes too, so threads - 1 helpers keep every core busy.
    std::vector<std::jthread> workers;
    workers.reserve(static_cast<std::size_t>(threads - 1));
    for (int t = 1; t < threads; ++t) {
        workers.emplace_back([&results] {
            LowerThreadPriority();
            while (results.ComputeNext()) {
            }
        });
    }
    try {
        for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
            consume(static_cast<std::int64_t>(i), results.Take(i));
        }
    } catch (...) {
        results.Abandon(); // the workers stop at their next batch; jthread joins them
        throw;
    }
}
