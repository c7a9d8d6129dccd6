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
        for (std::int64_t first = 0; first < count; first += batch) {
            const std::int64_t n = std::min(batch, count - first);
            QStringList results = compute(first, n);
            for (std::int64_t k = 0; k < n; ++k) {
                consume(first + k, std::move(results[k]));
            }
        }
        return;
    }
    const auto total = static_cast<std::size_t>(count);
    std::vector<QString> results(total);
    std::vector<char> ready(total, 0);
    std::mutex mutex;
    std::condition_variable readyChanged;
    std::int64_t waitingFor = -1; // the item the caller sleeps on; under mutex
    std::atomic<std::int64_t> next{0};
    std::atomic<bool> abandon{false};

    // Computes the batch that starts at `first`; false when there is none left.
    auto computeNext = [&] {
        const std::int64_t first = next.fetch_add(batch);
        if (first >= count || abandon.load()) {
            return false;
        }
        const std::int64_t n = std::min(batch, count - first);
        QStringList computed = compute(first, n);
        bool wake = false;
        {
            std::lock_guard lock(mutex);
            for (std::int64_t k = 0; k < n; ++k) {
                const auto at = static_cast<std::size_t>(first + k);
                results[at] = std::move(computed[k]);
                ready[at] = 1;
            }
            wake = waitingFor >= first && waitingFor < first + n;
        }
        // Only the item the caller waits for wakes it: a wake-up per file costs more
        // than hashing a small one.
        if (wake) {
            readyChanged.notify_one();
        }
        return true;
    };
    auto work = [&] {
        LowerThreadPriority();
        while (computeNext()) {
        }
    };
    // The caller hashes too, so threads - 1 helpers keep every core busy.
    std::vector<std::jthread> workers;
    workers.reserve(static_cast<std::size_t>(threads - 1));
    for (int t = 1; t < threads; ++t) {
        workers.emplace_back(work);
    }
    try {
        for (std::size_t i = 0; i < total; ++i) {
            QString result;
            for (;;) {
                {
                    std::unique_lock lock(mutex);
                    if (ready[i] != 0) {
                        result = std::move(results[i]);
                        break;
                    }
                }
                if (computeNext()) {
                    continue;
                }
                std::unique_lock lock(mutex);
                waitingFor = static_cast<std::int64_t>(i);
                readyChanged.wait(lock, [&] { return ready[i] != 0; });
                waitingFor = -1;
                result = std::move(results[i]);
                break;
            }
            consume(static_cast<std::int64_t>(i), std::move(result));
        }
    } catch (...) {
        abandon = true; // the workers stop at their next batch; jthread joins them
        throw;
    }
}
