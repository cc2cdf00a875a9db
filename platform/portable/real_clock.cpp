#include "platform/portable/real_clock.h"

#include <chrono>
#include <thread>

namespace platform::portable {

void RealClock::Sleep(std::uint32_t milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace platform::portable
