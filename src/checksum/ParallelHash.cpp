/*
 * Computes one string per index on several threads and hands the strings to a consumer on the
 * calling thread, in index order. Workers draw indexes from a shared counter and store each result
 * in its own slot, while the caller waits for the slots one after another. compute must bear calls
 * from several threads at once.
 */
#include "ParallelHash.h"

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
    if (threads <= 0) {
        threads = DefaultThreadCount();
    }
    // One item or none needs no thread, and a negative count never reaches the cast to size_t.
    if (threads == 1 || count < 2) {
        for (std::int64_t i = 0; i < count; ++i) {
            consume(i, compute(i));
        }
        return;
    }
    const auto n = static_cast<std::size_t>(count);
    std::vector<QString> results(n);
    std::vector<char> ready(n, 0);
    std::mutex mutex;
    std::condition_variable readyChanged;
    std::atomic<std::int64_t> next{0};
    std::atomic<bool> abandon{false};

    auto work = [&] {
        for (;;) {
            const std::int64_t i = next.fetch_add(1);
            // With count 3 and two workers, the draws 0, 1 and 2 are computed; 3 and 4 end the
            // workers.
            if (i >= count || abandon.load()) {
                return;
            }
            QString result = compute(i);
            {
                std::lock_guard lock(mutex);
                results[static_cast<std::size_t>(i)] = std::move(result);
                ready[static_cast<std::size_t>(i)] = 1;
            }
            readyChanged.notify_all();
        }
    };
    // Declared last, so destroyed first: the workers are joined while the slots and the mutex they
    // use still exist.
    std::vector<std::jthread> workers;
    workers.reserve(static_cast<std::size_t>(threads));
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back(work);
    }
    try {
        for (std::size_t i = 0; i < n; ++i) {
            QString result;
            {
                // Held only to take the string, so a slow consume does not keep workers from
                // storing theirs.
                std::unique_lock lock(mutex);
                readyChanged.wait(lock, [&] { return ready[i] != 0; });
                result = std::move(results[i]);
            }
            consume(static_cast<std::int64_t>(i), std::move(result));
        }
    } catch (...) {
        abandon = true; // the workers stop at their next item; jthread joins them
        throw;
    }
}
