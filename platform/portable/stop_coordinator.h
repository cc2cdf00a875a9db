// The one place that turns a stop from outside into the end of the program.
// Built in main() and handed to the services (IStopControl) and to the OS's
// stop requests (Stop).
#pragma once

#include <functional>
#include <mutex>

#include "platform/stop_control.h"

namespace platform::portable {

class StopCoordinator : public IStopControl {
public:
    // How a stop reaches the machine. Each function but releaseDevices must
    // not return; tests replace them to watch the decisions.
    struct Ending {
        std::function<void()> releaseDevices;
        // Ends the process at once with the code, without running the rest
        // of the program (no destructors, no exit handlers).
        std::function<void(int exitCode)> endProcess;
        // Keeps a thread that reaches the program's next step after a stop
        // has begun from ever going on.
        std::function<void()> parkThread;
    };

    // The real ending: what `releaseDevices` does, standard streams flushed,
    // then the process ended.
    static Ending ProcessEnding(std::function<void()> releaseDevices);

    explicit StopCoordinator(Ending ending);

    void RunUninterrupted(const std::function<void()>& step) override;
    void SetStopAction(std::function<void()> action) override;

    // Waits for an uninterrupted step in progress, then gives the devices
    // back, runs the stop action and ends the process with `exitCode`.
    [[noreturn]] void Stop(int exitCode);

private:
    [[noreturn]] void Park(std::unique_lock<std::recursive_mutex>& lock);

    Ending m_ending;
    // Recursive: the stop action is set from inside an uninterrupted step.
    std::recursive_mutex m_mutex;
    bool m_stopping = false;
    std::function<void()> m_action;
};

}  // namespace platform::portable
