#include "engine/ParallelHash.h"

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
    std::int64_t waitingFor = -1; // the item the caller sleeps on; under mutex
    std::atomic<std::int64_t> next{0};
    std::atomic<bool> abandon{false};

    auto computeOne = [&](std::int64_t i) {
        QString result = compute(i);
        bool wake = false;
        {
            std::lock_guard lock(mutex);
            results[static_cast<std::size_t>(i)] = std::move(result);
            ready[static_cast<std::size_t>(i)] = 1;
            wake = waitingFor == i;
        }
        // Only the item the caller waits for wakes it: a wake-up per file costs more
        // than hashing a small one.
        if (wake) {
            readyChanged.notify_one();
        }
    };
    auto work = [&] {
        for (;;) {
            const std::int64_t i = next.fetch_add(1);
            if (i >= count || abandon.load()) {
                return;
            }
            computeOne(i);
        }
    };
    // The caller hashes too, so threads - 1 helpers keep every core busy.
    std::vector<std::jthread> workers;
    workers.reserve(static_cast<std::size_t>(threads - 1));
    for (int t = 1; t < threads; ++t) {
        workers.emplace_back(work);
    }
    try {
        for (std::size_t i = 0; i < n; ++i) {
            QString result;
            for (;;) {
                {
                    std::unique_lock lock(mutex);
                    if (ready[i] != 0) {
                        result = std::move(results[i]);
                        break;
                    }
                }
                const std::int64_t j = next.fetch_add(1);
                if (j < count) {
                    computeOne(j);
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
        abandon = true; // the workers stop at their next item; jthread joins them
        throw;
    }
}
