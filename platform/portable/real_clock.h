// The machine's clock: a Sleep really blocks the calling thread.
#pragma once

#include "platform/clock.h"

namespace platform::portable {

class RealClock : public IClock {
public:
    void Sleep(std::uint32_t milliseconds) override;
    std::uint64_t NowMs() const override;
};

}  // namespace platform::portable
