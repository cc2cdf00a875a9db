// A clock for tests and the simulation: records every wait of the program
// and takes no real time unless asked to. Several printers may be updated
// at once, each from a thread of its own, on the one clock: their waits are
// recorded in the order they began, and the time they pass adds up.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/clock.h"

namespace platform::sim {

class VirtualClock : public IClock {
public:
    // `timeScale` 0 takes no real time, 1 is real time, 0.5 half of it.
    explicit VirtualClock(double timeScale = 0.0);

    // Records the wait and advances NowMs.
    void Sleep(std::uint32_t milliseconds) override;

    // Time passing inside a device call (a read that times out): advances
    // NowMs, and really waits when timeScale > 0, but is not a Sleep.
    void Elapse(std::uint32_t milliseconds);

    // Read once the threads that wait on the clock are done.
    const std::vector<std::uint32_t>& Sleeps() const { return m_sleeps; }
    void ClearSleeps() {
        std::lock_guard<std::mutex> lock(m_sleepsMutex);
        m_sleeps.clear();
    }
    std::uint64_t NowMs() const override { return m_nowMs.load(); }
    double TimeScale() const { return m_timeScale; }

private:
    void Pass(std::uint32_t milliseconds);

    double m_timeScale;
    std::atomic<std::uint64_t> m_nowMs{0};
    std::mutex m_sleepsMutex;
    std::vector<std::uint32_t> m_sleeps;
};

}  // namespace platform::sim
