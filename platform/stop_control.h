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

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>

#include "platform/system.h"

namespace platform {

class IStopControl;

// Keeps a stop action installed for as long as it lives: whatever the action
// refers to must outlive it. Ending it while a stop runs the action waits for
// the action to finish, so the action never meets a destroyed object. An
// empty one (default-made, or moved from) installs nothing.
class StopActionScope {
public:
    StopActionScope() = default;
    StopActionScope(IStopControl& control, std::uint64_t id) : m_control(&control), m_id(id) {}
    StopActionScope(StopActionScope&& other) noexcept
        : m_control(other.m_control), m_id(other.m_id) {
        other.m_control = nullptr;
    }
    StopActionScope& operator=(StopActionScope&& other) noexcept {
        if (this != &other) {
            Reset();
            m_control = other.m_control;
            m_id = other.m_id;
            other.m_control = nullptr;
        }
        return *this;
    }
    StopActionScope(const StopActionScope&) = delete;
    StopActionScope& operator=(const StopActionScope&) = delete;
    ~StopActionScope() { Reset(); }

    // Removes the action now.
    void Reset();

private:
    IStopControl* m_control = nullptr;
    std::uint64_t m_id = 0;
};

class IStopControl {
public:
    virtual ~IStopControl() = default;

    // Runs `step` whole with stops held back: a stop that comes while it runs
    // waits until it is done. Once a stop has begun, `step` never runs and
    // the call does not return (the process is ending).
    virtual void RunUninterrupted(const std::function<void()>& step) = 0;

    // What a stop does after giving the printer back and before the process
    // ends, for as long as the returned scope lives (a later one replaces
    // it). Meant to be called inside RunUninterrupted, together with what
    // makes it due. The action runs on the stop's own thread while the
    // program's thread may still be anywhere outside an uninterrupted step:
    // what it reads must be changed only inside uninterrupted steps, and it
    // must not wait (no sleeps, no locks of others).
    [[nodiscard]] virtual StopActionScope InstallStopAction(std::function<void()> action) = 0;

    // The exit code the process ends with (128 + the signal's number), for
    // a stop action to tell; nothing before a stop has begun.
    virtual std::optional<int> EndingCode() const { return std::nullopt; }

    // The program has told its outcome with this exit code (a document that
    // names it): a stop from now on ends the process with it, not with
    // 128 + the signal's number, so that what a script read and the code it
    // gets agree. Meant to be called inside RunUninterrupted, together with
    // the telling. Where nothing stops the program, nothing to do.
    virtual void SettleEndingCode(int exitCode) { (void)exitCode; }

protected:
    friend class StopActionScope;
    // Removes the action `id` names, if it is still the installed one; waits
    // while a stop is running it.
    virtual void RemoveStopAction(std::uint64_t id) = 0;
};

inline void StopActionScope::Reset() {
    if (m_control != nullptr) m_control->RemoveStopAction(m_id);
    m_control = nullptr;
}

// Runs `step` under `control`, or plainly where nothing can stop the program
// from outside (no control installed: tests on the simulated platform).
inline void RunUninterrupted(IStopControl* control, const std::function<void()>& step) {
    if (control != nullptr) {
        control->RunUninterrupted(step);
    } else {
        step();
    }
}

// Ends the program through `system`, unless a stop has begun: then the stop
// ends it and this thread never goes on. Two endings never race (exit
// handlers running while the stop thread still works).
[[noreturn]] inline void EndProgram(IStopControl* control, ISystem& system, int exitCode) {
    RunUninterrupted(control, [&system, exitCode] { system.EndProgram(exitCode); });
    std::abort();  // EndProgram does not return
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
