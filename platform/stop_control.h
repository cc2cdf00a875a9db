// Stops from outside: the user or the system asking the program to end early
// (SIGTERM, SIGINT, SIGHUP on Linux; Ctrl+C, Ctrl+Break and closing the
// console on Windows).
//
// A stop ends the program the way its own early exits do: the printer is
// given back (pending transfers cancelled, its interface released, a kernel
// driver bound again), the outcome is recorded when one is due, and the
// process ends with 128 + the signal's number. The stop runs on a thread of
// its own; the program's thread never resumes device work once it has begun.
#pragma once

#include <functional>
#include <memory>

namespace platform {

class IStopControl {
public:
    virtual ~IStopControl() = default;

    // Runs `step` whole with stops held back: a stop that comes while it runs
    // waits until it is done. Once a stop has begun, `step` never runs and
    // the call does not return (the process is ending).
    virtual void RunUninterrupted(const std::function<void()>& step) = 0;

    // What a stop does after giving the printer back and before the process
    // ends, from now on (an empty function: nothing). Meant to be called
    // inside RunUninterrupted, together with what makes it due.
    virtual void SetStopAction(std::function<void()> action) = 0;
};

// Runs `step` under `control`, or plainly where nothing can stop the program
// from outside (no control installed: tests on the simulated platform).
inline void RunUninterrupted(IStopControl* control, const std::function<void()>& step) {
    if (control != nullptr) {
        control->RunUninterrupted(step);
    } else {
        step();
    }
}

// The OS's way of asking the program to stop.
class IStopRequests {
public:
    virtual ~IStopRequests() = default;

    // From now on each request calls `stop` with the exit code (128 + the
    // signal's number) on a thread of its own. `stop` must not return.
    virtual void Watch(std::function<void(int exitCode)> stop) = 0;
};

// Made first in main(), before any thread starts (libusb and Qt start their
// own): from then on requests are held back until Watch. Defined once per
// back end.
std::unique_ptr<IStopRequests> CreateStopRequests();

}  // namespace platform
