// The bounded pool: the work is done whatever number of threads the system
// lets it start, never by more than asked, and what a loop throws comes back
// to the caller instead of ending the program.
#include "common/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

namespace {

using tessivon::PoolOutcome;
using tessivon::RunOnThreads;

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
        const PoolOutcome outcome = RunOnThreads(
            c.threads, [&items] { items.Loop(); }, StartsOnly(c.allowed, asked));
        EXPECT_FALSE(outcome.failure);
        EXPECT_EQ(outcome.threadsRan, c.ran);
        EXPECT_LE(items.most, static_cast<int>(c.ran));
        EXPECT_EQ(items.done, std::vector<int>(200, 1));
        EXPECT_LE(asked, c.allowed + 1) << "no more starts asked for after the system said no";
    }
}

TEST(WorkerPool, WhatALoopThrowsComesBackOnceEveryThreadEnded) {
    std::atomic<int> ended{0};
    const PoolOutcome outcome = RunOnThreads(3, [&ended] {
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

}  // namespace
