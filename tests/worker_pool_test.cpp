// The bounded pool: the work is done whatever number of threads the system
// lets it start, never by more than asked, and what a loop throws comes back
// to the caller instead of ending the program; printers asked side by side
// all run at once within the bound; a window's jobs run in order off its
// thread, or on it when the system starts none.
#include "common/worker_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

namespace {

using tessivon::PoolOutcome;
using tessivon::RunSideBySide;
using tessivon::WorkerPool;

// Items 0..count-1 taken one by one, with how many loops ran at once at most.
struct Items {
    explicit Items(int count) : done(count, 0) {}

    void Loop() {
        const int now = ++running;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        for (;;) {
            int item = 0;
            {
                const std::lock_guard<std::mutex> lock(mutex);
                if (next == static_cast<int>(done.size())) break;
                item = next++;
            }
            ++done[item];
        }
        --running;
    }

    std::mutex mutex;
    int next = 0;
    std::vector<int> done;
    std::atomic<int> running{0};
    std::atomic<int> most{0};
};

// Starts the first `allowed` threads, then fails as the system does when a
// thread's stack does not fit the address space left.
tessivon::ThreadStarter StartsOnly(int allowed, int& asked) {
    return [allowed, &asked](std::function<void()> loop) {
        if (asked++ >= allowed) {
            throw std::system_error(EAGAIN, std::generic_category(),
                                    "Resource temporarily unavailable");
        }
        return std::thread(std::move(loop));
    };
}

TEST(WorkerPool, EveryItemIsDoneOnceWhateverThreadsTheSystemGives) {
    struct Case {
        std::size_t threads;
        int allowed;  // threads the system lets start
        std::size_t ran;
    };
    for (const Case c :
         {Case{4, 100, 4}, Case{1, 100, 1}, Case{0, 100, 1}, Case{40, 3, 4}, Case{8, 0, 1}}) {
        SCOPED_TRACE(testing::Message() << c.threads << " threads, " << c.allowed << " allowed");
        Items items(200);
        int asked = 0;
        WorkerPool pool(c.threads, StartsOnly(c.allowed, asked));
        const PoolOutcome outcome = pool.RunLoops(c.threads, [&items] { items.Loop(); });
        EXPECT_FALSE(outcome.failure);
        EXPECT_EQ(outcome.threadsRan, c.ran);
        EXPECT_LE(items.most, static_cast<int>(c.ran));
        EXPECT_EQ(items.done, std::vector<int>(200, 1));
        EXPECT_LE(asked, c.allowed + 1) << "no more starts asked for after the system said no";
    }
}

TEST(WorkerPool, WhatALoopThrowsComesBackOnceEveryThreadEnded) {
    std::atomic<int> ended{0};
    WorkerPool pool(3);
    const PoolOutcome outcome = pool.RunLoops(3, [&ended] {
        struct Count {
            std::atomic<int>& ended;
            ~Count() { ++ended; }
        } count{ended};
        throw std::runtime_error("out of something");
    });
    EXPECT_EQ(ended, 3) << "every loop ended before the pool returned";
    ASSERT_TRUE(outcome.failure);
    EXPECT_THROW(std::rethrow_exception(outcome.failure), std::runtime_error);
}

// Counts the calls running at once; each waits until `together` of them run
// (or a generous time passes, which fails the test instead of hanging it).
struct Gathering {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t running = 0;
    std::size_t most = 0;
    std::size_t together = 0;
    bool gathered = false;

    void Call() {
        std::unique_lock<std::mutex> lock(mutex);
        ++running;
        most = std::max(most, running);
        if (running >= together) gathered = true;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(20), [this] { return gathered; });
        --running;
    }
};

TEST(WorkerPool, SideBySideAllRunAtOnceWithinTheBoundAndNeverMore) {
    struct Case {
        std::size_t count, atMost, together;
    } cases[] = {{10, 0, 10}, {10, 16, 10}, {10, 3, 3}, {5, 1, 1}, {0, 4, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " calls, at most " + std::to_string(c.atMost));
        Gathering gathering;
        gathering.together = c.together;
        std::vector<int> calls(c.count, 0);
        RunSideBySide(c.count, c.atMost, [&](std::size_t i) {
            gathering.Call();
            ++calls[i];
        });
        EXPECT_EQ(calls, std::vector<int>(c.count, 1));
        if (c.count > 0) {
            EXPECT_TRUE(gathering.gathered) << "the calls did not all run at once";
            EXPECT_EQ(gathering.most, c.together);
        }
    }
}

TEST(WorkerPool, SideBySideCallsExceptionReachesTheCallerAndStopsTheRest) {
    for (const std::size_t atMost : {1u, 4u}) {
        std::atomic<int> calls{0};
        EXPECT_THROW(RunSideBySide(50, atMost,
                                   [&calls](std::size_t i) {
                                       ++calls;
                                       if (i == 2) throw std::runtime_error("printer 2");
                                   }),
                     std::runtime_error);
        EXPECT_LT(calls, 50) << "calls after the failure still began";
    }
}

// The window's use: jobs given from its thread run elsewhere, in order and
// never more at once than the bound; a refused thread loses no job.
TEST(WorkerPool, SubmittedJobsRunInOrderWithinTheBoundAndNoneIsLost) {
    struct Case {
        std::size_t bound;
        int allowed;
        bool onCaller;  // no thread at all: the job runs on the submitter
    };
    for (const Case c :
         {Case{1, 100, false}, Case{3, 100, false}, Case{3, 1, false}, Case{3, 0, true}}) {
        SCOPED_TRACE(testing::Message() << "bound " << c.bound << ", " << c.allowed << " allowed");
        std::mutex mutex;
        std::vector<int> began;
        std::atomic<int> running{0};
        std::atomic<int> most{0};
        std::atomic<int> onCaller{0};
        const std::thread::id caller = std::this_thread::get_id();
        int asked = 0;
        {
            WorkerPool pool(c.bound, StartsOnly(c.allowed, asked));
            for (int job = 0; job < 40; ++job) {
                pool.Submit([&, job] {
                    const int now = ++running;
                    int seen = most.load();
                    while (now > seen && !most.compare_exchange_weak(seen, now)) {
                    }
                    if (std::this_thread::get_id() == caller) ++onCaller;
                    {
                        const std::lock_guard<std::mutex> lock(mutex);
                        began.push_back(job);
                    }
                    std::this_thread::yield();
                    --running;
                });
            }
        }  // waits for every job
        ASSERT_EQ(began.size(), 40u);
        EXPECT_LE(most, static_cast<int>(c.bound));
        EXPECT_EQ(onCaller, c.onCaller ? 40 : 0);
        if (c.bound == 1 || c.allowed <= 1) {
            EXPECT_TRUE(std::is_sorted(began.begin(), began.end())) << "one thread keeps the order";
        }
    }
}

}  // namespace
