// Work done ahead on several threads is handed over in order, each item once, on the
// calling thread, whatever order the threads finish in.
#include "engine/ParallelHash.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

// Runs ParallelOrderedHashes with made-up results that carry their own index, so the receiving
// callback can tell a misplaced item. The first test varies count, threads and batch size and
// delays batches unevenly. The second stalls the receiver once and measures, through atomics
// shared by both callbacks, how far computing gets ahead.
TEST(ParallelHashTest, BatchesAreHandedOverInOrderOnTheCallingThread)
{
    // Covers no items, fewer items than threads, a short last batch (37 in eights leaves 5),
    // single-item batches, one batch for everything, and a count beyond two look-ahead windows.
    const struct
    {
        std::int64_t count;
        int threads;
        std::int64_t batch;
    } cases[] = {{0, 4, 8},
                 {1, 4, 8},
                 {37, 1, 8},
                 {37, 3, 8},
                 {100, 4, 1},
                 {100, 2, 100},
                 {kParallelLookAhead * 2 + 5, 3, 7}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " items, " << c.threads << " threads, "
                                        << c.batch << " a batch");
        const std::thread::id caller = std::this_thread::get_id();
        std::vector<std::int64_t> handed;
        bool elsewhere = false;
        // The delay hangs on the batch's first index: with batches of 7, starts 0, 7, 14, 21 and
        // 28 sleep 0, 800, 600, 400 and 200 microseconds.
        ParallelOrderedHashes(
            c.count, c.threads, c.batch,
            [](std::int64_t first, std::int64_t n) {
                // Later batches finish first.
                std::this_thread::sleep_for(std::chrono::microseconds(200 * ((first * 7) % 5)));
                std::vector<HashedFile> results;
                for (std::int64_t i = first; i < first + n; ++i) {
                    results.push_back({QString::number(i * i), {}, {}});
                }
                return results;
            },
            [&](std::int64_t i, HashedFile &&result) {
                // Stays true once a single hand-over ran on another thread.
                elsewhere = elsewhere || std::this_thread::get_id() != caller;
                EXPECT_EQ(result.checksums, QString::number(i * i));
                handed.push_back(i);
            });
        std::vector<std::int64_t> expected(static_cast<std::size_t>(c.count));
        for (std::int64_t i = 0; i < c.count; ++i) {
            expected[static_cast<std::size_t>(i)] = i;
        }
        EXPECT_EQ(handed, expected);
        EXPECT_FALSE(elsewhere);
    }
}

// A caller busy elsewhere (the table's rows) keeps the helpers at most a window ahead.
TEST(ParallelHashTest, HelpersWaitForACallerThatFallsBehind)
{
    const std::int64_t count = kParallelLookAhead * 3;
    std::atomic<std::int64_t> computed{0};
    std::atomic<std::int64_t> taken{0};
    std::atomic<std::int64_t> mostAhead{0};
    std::int64_t sum = 0;
    ParallelOrderedHashes(
        count, 3, 16,
        [&](std::int64_t first, std::int64_t n) {
            // A batch counts as computed when it begins, an item as taken only when its hand-over
            // ends.
            const std::int64_t ahead = (computed += n) - taken.load();
            std::int64_t most = mostAhead.load();
            // A failed exchange reloads `most`, so the loop ends once another thread has stored a
            // value at least as large.
            while (ahead > most && !mostAhead.compare_exchange_weak(most, ahead)) {
            }
            std::vector<HashedFile> results;
            for (std::int64_t i = first; i < first + n; ++i) {
                results.push_back({QString::number(i), {}, {}});
            }
            return results;
        },
        [&](std::int64_t i, HashedFile &&result) {
            // While item 0 is held, `taken` stays 0, and helpers without a limit would have time
            // to run far past the window.
            if (i == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            sum += result.checksums.toLongLong();
            ++taken;
        });
    EXPECT_EQ(sum, count * (count - 1) / 2);
    // The two extra batches of 16 allow for work that is counted before it is finished.
    EXPECT_LE(mostAhead.load(), kParallelLookAhead + 2 * 16);
    EXPECT_GT(mostAhead.load(), 16); // they did run ahead
}

} // namespace
