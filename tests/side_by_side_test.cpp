// Printers asked side by side: every call runs, no more than the bound at
// once, all of them at once when the bound allows (so one that blocks holds
// up no other), and a call's exception reaches the caller.
#include "app/side_by_side.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace {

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

TEST(SideBySideTest, AllRunAtOnceWithinTheBoundAndNeverMore) {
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

TEST(SideBySideTest, ACallsExceptionReachesTheCaller) {
    for (const std::size_t atMost : {1u, 4u}) {
        EXPECT_THROW(RunSideBySide(8, atMost,
                                   [](std::size_t i) {
                                       if (i == 2) throw std::runtime_error("printer 2");
                                   }),
                     std::runtime_error);
    }
}

}  // namespace
