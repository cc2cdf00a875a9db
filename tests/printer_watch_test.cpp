// Following the attached printers: where the directory tells of printers
// plugged in or pulled out, its word is taken; where it does not, the list
// is looked at every period through the machine's clock, and only a
// different list is said.
#include "app/printer_watch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <numeric>
#include <vector>

#include "platform/forwarding_printers.h"
#include "platform/sim/sim_machine.h"

namespace {

// A clock whose every Sleep waits until the test lets it pass: the poll's
// periods go by when the test says so, in no real time. Free lets every
// Sleep pass from then on.
class SteppedClock : public platform::IClock {
public:
    void Sleep(std::uint32_t milliseconds) override {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_sleeps.push_back(milliseconds);
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_free || m_passes > 0; });
        if (!m_free) --m_passes;
        m_nowMs += milliseconds;
    }
    std::uint64_t NowMs() const override {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_nowMs;
    }

    // Lets `passes` sleeps pass, and returns once the poll sleeps again
    // after them (what it does between has been done).
    bool Pass(std::uint32_t passes) {
        std::unique_lock<std::mutex> lock(m_mutex);
        const std::size_t after = m_sleeps.size() + passes;
        m_passes += passes;
        m_changed.notify_all();
        // A bound for a poll that never sleeps again: a failure, not a hang.
        return m_changed.wait_for(lock, std::chrono::seconds(20),
                                  [this, after] { return m_sleeps.size() == after; });
    }
    bool Sleeping() {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(20),
                                  [this] { return !m_sleeps.empty(); });
    }
    void Free() {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_free = true;
        m_changed.notify_all();
    }
    std::vector<std::uint32_t> Sleeps() {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_sleeps;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::uint32_t> m_sleeps;
    std::uint32_t m_passes = 0;
    bool m_free = false;
    std::uint64_t m_nowMs = 0;
};

// The simulated printers on a system that does not tell when they come.
class Untold : public platform::ForwardingPrinterDirectory {
public:
    using ForwardingPrinterDirectory::ForwardingPrinterDirectory;
    std::unique_ptr<platform::IPrinterWatch> Watch(std::function<void()>) override {
        return nullptr;
    }
};

struct Told {
    std::mutex mutex;
    int times = 0;
    void operator()() {
        const std::lock_guard<std::mutex> lock(mutex);
        ++times;
    }
    int Times() {
        const std::lock_guard<std::mutex> lock(mutex);
        return times;
    }
};

constexpr std::uint32_t kPeriod = kPrinterPollMs / kPrinterPollStepMs;  // sleeps

TEST(PrinterWatch, WithoutWordFromTheSystemTheListIsLookedAtEveryPeriod) {
    platform::sim::SimMachine machine;
    platform::sim::PrinterConfig config;
    config.device.serial = u"SIM0001";
    platform::sim::SimPrinter& first = machine.AddPrinter(config);
    config.device.serial = u"SIM0002";
    platform::sim::SimPrinter& later = machine.AddPrinter(config);
    later.Unplug();
    Untold printers(machine.printers);
    SteppedClock clock;
    platform::Services services;
    services.printers = &printers;
    services.clock = &clock;
    Told told;

    std::unique_ptr<platform::IPrinterWatch> watch = WatchPrinters(services, [&told] { told(); });
    ASSERT_NE(watch, nullptr);
    ASSERT_TRUE(clock.Sleeping());
    ASSERT_TRUE(clock.Pass(kPeriod));
    EXPECT_EQ(told.Times(), 0) << "the same list is no change";

    later.Plug();
    ASSERT_TRUE(clock.Pass(kPeriod - 1)) << "not before the period is over";
    EXPECT_EQ(told.Times(), 0);
    ASSERT_TRUE(clock.Pass(1));
    EXPECT_EQ(told.Times(), 1) << "a printer plugged in";

    first.Unplug();
    later.Unplug();
    first.Plug();  // the same count, another printer
    ASSERT_TRUE(clock.Pass(kPeriod));
    EXPECT_EQ(told.Times(), 2) << "a printer swapped for another";

    clock.Free();
    watch.reset();
    const std::vector<std::uint32_t> sleeps = clock.Sleeps();
    EXPECT_EQ(*std::max_element(sleeps.begin(), sleeps.end()), kPrinterPollStepMs)
        << "an ended watch is not waited for a whole period";
    EXPECT_GE(std::accumulate(sleeps.begin(), sleeps.end(), 0u), 3 * kPrinterPollMs);
}

TEST(PrinterWatch, TheSystemsWordIsTakenAndEndsWithTheWatch) {
    platform::sim::SimMachine machine;
    platform::sim::SimPrinter& printer = machine.AddPrinter();
    SteppedClock clock;  // never let pass: nothing may wait on it
    platform::Services services;
    services.printers = &machine.printers;
    services.clock = &clock;
    Told told;

    std::unique_ptr<platform::IPrinterWatch> watch = WatchPrinters(services, [&told] { told(); });
    ASSERT_NE(watch, nullptr);
    printer.Unplug();
    printer.Plug();
    EXPECT_EQ(told.Times(), 2);
    watch.reset();
    printer.Unplug();
    EXPECT_EQ(told.Times(), 2) << "told after the watch ended";
    EXPECT_TRUE(clock.Sleeps().empty());
}

}  // namespace
