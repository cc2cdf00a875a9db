/*
 * Adds up virtual milliseconds for program sleeps and device time-outs alike, and blocks the
 * calling thread only when the time scale is positive.
 */
#include "platform/sim/sim_clock.h"

#include <chrono>
#include <cmath>
#include <thread>

namespace platform::sim {

// A negative, infinite or NaN scale becomes 0, so no real time is taken.
VirtualClock::VirtualClock(double timeScale)
    : m_timeScale(std::isfinite(timeScale) && timeScale > 0 ? timeScale : 0.0) {}

void VirtualClock::Sleep(std::uint32_t milliseconds) {
    {
        std::lock_guard<std::mutex> lock(m_sleepsMutex);
        m_sleeps.push_back(milliseconds);
    }
    Pass(milliseconds);
}

void VirtualClock::Elapse(std::uint32_t milliseconds) { Pass(milliseconds); }

void VirtualClock::Pass(std::uint32_t milliseconds) {
    m_nowMs += milliseconds;
    if (m_timeScale > 0 && milliseconds > 0) {
        std::this_thread::sleep_for(
            std::chrono::duration<double, std::milli>(milliseconds * m_timeScale));
    }
}

}  // namespace platform::sim
