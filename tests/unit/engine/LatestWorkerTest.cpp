// The newest request wins: what waits is replaced, what runs is told to give way.
#include "engine/LatestWorker.h"

#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <vector>

namespace {

// Blocks the worker inside request 1, gives 2 and 3 meanwhile, then lets it go and checks which
// requests ran. The mutex guards the log and the release flag, which callback and test share.
TEST(LatestWorkerTest, OnlyTheNewestWaitingRequestIsWorkedOnAndTheRunningOneIsOvertaken)
{
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> worked;
    bool firstOvertaken = false;
    bool release = false;
    {
        // Lives in the inner block so that it is gone before the log and flag are read below
        // without the lock.
        CLatestWorker<int> worker([&](quint64, int &&request, const std::atomic<bool> &overtaken) {
            std::unique_lock lock(mutex);
            worked.push_back(request);
            changed.notify_all();
            if (request == 1) {
                // Held until the test has given the others; told it was overtaken.
                changed.wait(lock, [&] { return release; });
                firstOvertaken = overtaken;
            }
        });
        const quint64 first = worker.Give(1);
        {
            // Request 1 must be running before 2 is given, or it would still be waiting and could
            // be replaced itself.
            std::unique_lock lock(mutex);
            ASSERT_TRUE(
                changed.wait_for(lock, std::chrono::seconds(5), [&] { return !worked.empty(); }));
        }
        worker.Give(2);
        const quint64 last = worker.Give(3);
        EXPECT_FALSE(worker.IsLatest(first));
        EXPECT_TRUE(worker.IsLatest(last));
        {
            // Set under the mutex, so the callback cannot miss it between testing the flag and
            // going to sleep.
            std::lock_guard lock(mutex);
            release = true;
        }
        changed.notify_all();
        std::unique_lock lock(mutex);
        ASSERT_TRUE(
            changed.wait_for(lock, std::chrono::seconds(5), [&] { return worked.size() == 2; }));
    }
    EXPECT_EQ(worked, (std::vector<int>{1, 3}));
    EXPECT_TRUE(firstOvertaken);
}

} // namespace
