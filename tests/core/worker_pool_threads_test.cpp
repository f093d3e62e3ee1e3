// The tracker's worker pool runs every task of a run exactly once and returns
// only when all are done, whether its threads are still awake from the last
// run, held awake, or gone to sleep, and it stops cleanly either way. Runs under
// ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "arWorkers.h"

namespace velmora {
namespace {

// Each task counts its own slot; all are read after run() returns, so a task
// run twice, skipped or still running shows as a count other than one.
void expectEachOnce(WorkerPool &pool, int count)
{
    std::vector<std::atomic<int>> ran(static_cast<size_t>(count));
    pool.run(count, [&](int i) { ran[static_cast<size_t>(i)].fetch_add(1, std::memory_order_relaxed); });
    for (int i = 0; i < count; ++i) ASSERT_EQ(ran[static_cast<size_t>(i)].load(), 1) << "task " << i;
}

struct PoolCase {
    int                       threads;
    std::chrono::microseconds gap;   // between runs: 0 finds the workers spinning, 2 ms asleep
};
const PoolCase kPoolCases[] = {
    {2, std::chrono::microseconds(0)},    {4, std::chrono::microseconds(0)},
    {8, std::chrono::microseconds(0)},    {2, std::chrono::microseconds(2000)},
    {4, std::chrono::microseconds(2000)}, {8, std::chrono::microseconds(2000)},
};

TEST(WorkerPool, RunsEachTaskOnceAcrossRunsOfEveryLength)
{
    const int kCounts[] = {1, 2, 3, 7, 8, 64, 1000};
    for (const PoolCase &c : kPoolCases) {
        SCOPED_TRACE(testing::Message() << c.threads << " threads, " << c.gap.count() << " us apart");
        WorkerPool pool(c.threads);
        ASSERT_EQ(pool.threads(), c.threads);
        for (int round = 0; round < 20; ++round)
            for (int count : kCounts) {
                expectEachOnce(pool, count);
                std::this_thread::sleep_for(c.gap);
            }
    }
}

// Tasks long enough that the caller gives up spinning and blocks until the
// workers finish.
TEST(WorkerPool, WaitsForTasksLongerThanItSpins)
{
    WorkerPool       pool(4);
    std::atomic<int> done{0};
    pool.run(8, [&](int) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        done.fetch_add(1);
    });
    EXPECT_EQ(done.load(), 8);
}

TEST(WorkerPool, StopsWhetherItsWorkersSpinOrSleep)
{
    for (const PoolCase &c : kPoolCases) {
        WorkerPool pool(c.threads);
        expectEachOnce(pool, 16);
        std::this_thread::sleep_for(c.gap);
    }   // each pool joins its workers here; a lost wake-up would hang
}

// Held awake, the workers yield through gaps far longer than they would
// otherwise stay up; runs still take each task once, before and after the
// hold closes, and a pool stops with a hold still open.
TEST(WorkerPool, RunsAndStopsWhileHeldAwake)
{
    for (int threads : {2, 4, 8}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        WorkerPool pool(threads);
        pool.hold();
        for (int round = 0; round < 5; ++round) {
            expectEachOnce(pool, 64);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        pool.release();
        expectEachOnce(pool, 64);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        expectEachOnce(pool, 64);
        pool.hold();
    }
}

}  // namespace
}  // namespace velmora
