/*
 * Sleeps by blocking the calling thread and tells time from the steady clock.
 */
#include "platform/portable/real_clock.h"

#include <chrono>
#include <thread>

namespace platform::portable {

void RealClock::Sleep(std::uint32_t milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// Setting the wall clock does not move this; only differences between readings have meaning.
std::uint64_t RealClock::NowMs() const {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

}  // namespace platform::portable
