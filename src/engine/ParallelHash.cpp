#include "engine/ParallelHash.h"

#include "engine/BackgroundPriority.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

int DefaultThreadCount()
{
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : static_cast<int>(cores);
}

namespace {

using Batch = std::vector<HashedFile>;
using BatchCompute = std::function<Batch(std::int64_t first, std::int64_t n)>;
using ResultConsume = std::function<void(std::int64_t, HashedFile &&)>;

// All on the calling thread, batch after batch.
void SerialBatches(std::int64_t count, std::int64_t batch, const BatchCompute &compute,
                   const ResultConsume &consume)
{
    for (std::int64_t first = 0; first < count; first += batch) {
        const std::int64_t n = std::min(batch, count - first);
        Batch results = compute(first, n);
        for (std::int64_t k = 0; k < n; ++k) {
            consume(first + k, std::move(results[static_cast<std::size_t>(k)]));
        }
    }
}

// The results of one run: batches computed on any thread, taken by the caller in index
// order. Results wait in a ring of a bounded number of items: helpers that run that far
// ahead of the caller wait for room, so a caller that waits for something else (the
// table's rows) never makes a big tree's results pile up.
class COrderedResults
{
public:
    COrderedResults(std::int64_t count, std::int64_t batch, const BatchCompute &compute)
        : m_count(count), m_batch(batch),
          m_window(std::max<std::int64_t>(kParallelLookAhead, 2 * batch)), m_compute(compute),
          m_results(static_cast<std::size_t>(std::min(m_window, count))),
          m_ready(m_results.size(), 0)
    {}

    // Computes the next batch no thread has taken; false when there is none left. A
    // helper waits for room, the caller (`caller`) takes a batch only where there is room.
    bool ComputeNext(bool caller = false);
    // The result of item `i`: the caller computes batches itself until it is ready, and
    // sleeps only when none is left to take.
    HashedFile Take(std::size_t i);
    // The workers stop at their next batch.
    void Abandon();

private:
    std::size_t Slot(std::int64_t i) const { return static_cast<std::size_t>(i % m_window); }

    const std::int64_t m_count;
    const std::int64_t m_batch;
    const std::int64_t m_window;
    const BatchCompute &m_compute;
    std::vector<HashedFile> m_results; // a ring; under m_mutex
    std::vector<char> m_ready;         // under m_mutex
    std::mutex m_mutex;
    std::condition_variable m_readyChanged;
    std::condition_variable m_roomChanged;
    std::int64_t m_waitingFor = -1; // the item the caller sleeps on; under m_mutex
    std::int64_t m_taken = 0;       // items the caller took; under m_mutex
    // The caller's count at which a helper asleep for room may go on; under m_mutex.
    std::int64_t m_roomAt = std::numeric_limits<std::int64_t>::max();
    std::atomic<std::int64_t> m_next{0};
    std::atomic<bool> m_abandon{false};
};

void COrderedResults::Abandon()
{
    {
        std::lock_guard lock(m_mutex);
        m_abandon = true;
    }
    m_roomChanged.notify_all();
}

bool COrderedResults::ComputeNext(bool caller)
{
    std::int64_t first = 0;
    if (caller) {
        // Only a batch with room: the caller never waits for itself.
        first = m_next.load();
        do {
            if (first >= m_count || m_abandon.load()) {
                return false;
            }
            std::lock_guard lock(m_mutex);
            if (first + std::min(m_batch, m_count - first) > m_taken + m_window) {
                return false;
            }
        } while (!m_next.compare_exchange_weak(first, first + m_batch));
    } else {
        first = m_next.fetch_add(m_batch);
        if (first >= m_count || m_abandon.load()) {
            return false;
        }
    }
    const std::int64_t n = std::min(m_batch, m_count - first);
    if (!caller) {
        std::unique_lock lock(m_mutex);
        while (first + n > m_taken + m_window && !m_abandon) {
            m_roomAt = std::min(m_roomAt, first + n - m_window);
            m_roomChanged.wait(lock);
        }
        if (m_abandon) {
            return false;
        }
    }
    Batch computed = m_compute(first, n);
    bool wake = false;
    {
        std::lock_guard lock(m_mutex);
        for (std::int64_t k = 0; k < n; ++k) {
            const std::size_t at = Slot(first + k);
            m_results[at] = std::move(computed[static_cast<std::size_t>(k)]);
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

HashedFile COrderedResults::Take(std::size_t i)
{
    const std::size_t at = Slot(static_cast<std::int64_t>(i));
    const auto taken = [&](std::unique_lock<std::mutex> &lock) {
        HashedFile result = std::move(m_results[at]);
        m_ready[at] = 0;
        const bool wake = ++m_taken >= m_roomAt;
        if (wake) {
            m_roomAt = std::numeric_limits<std::int64_t>::max(); // each sleeper says again
        }
        lock.unlock();
        if (wake) {
            m_roomChanged.notify_all();
        }
        return result;
    };
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            if (m_ready[at] != 0) {
                return taken(lock);
            }
        }
        if (ComputeNext(true)) {
            continue;
        }
        std::unique_lock lock(m_mutex);
        m_waitingFor = static_cast<std::int64_t>(i);
        m_readyChanged.wait(lock, [&] { return m_ready[at] != 0; });
        m_waitingFor = -1;
        return taken(lock);
    }
}

} // namespace

void ParallelOrderedHashes(std::int64_t count, int threads, std::int64_t batch,
                           const BatchCompute &compute, const ResultConsume &consume)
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
