// Clock service: the program's waits.
//
// Every wait of the program (100 ms before a slow-polling read, 200 ms after
// a command, 500 ms before the checksum answer, 2000 ms between connection
// attempts, 20000 ms after the upgrade command) is one Sleep call. Tests use
// a virtual clock that records each call and takes no time; a graphical
// front end may keep its window alive while a Sleep runs.
//
// NowMs tells how long something took (the link measures how long the
// printer has been silent): on the machine a monotonic clock, on the virtual
// clock its virtual time, read time-outs of the simulated bus included.
//
// Threads: both calls may be made from several threads at once (each
// printer's link of update --all waits on the one clock); a Sleep blocks only
// its caller.
#pragma once

#include <cstdint>

namespace platform {

class IClock {
public:
    virtual ~IClock() = default;

    // Blocks the calling thread for `milliseconds`.
    virtual void Sleep(std::uint32_t milliseconds) = 0;

    // Milliseconds since an arbitrary start; never goes back. Only the
    // difference of two readings means anything.
    virtual std::uint64_t NowMs() const = 0;
};

}  // namespace platform
