// The one place that turns a stop from outside into the end of the program.
// Built in main() and handed to the services (IStopControl) and to the OS's
// stop requests (Stop).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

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
    platform::StopActionScope InstallStopAction(std::function<void()> action) override;
    std::optional<int> EndingCode() const override;
    void SettleEndingCode(int exitCode) override;

    // Waits for an uninterrupted step in progress, then gives the devices
    // back, runs the stop action and ends the process with `exitCode` (or
    // the code the program settled on, once it told it). The
    // action runs after the coordinator is let go of: a second stop, or the
    // program's thread reaching its next step, parks instead of waiting
    // behind whatever the action does.
    [[noreturn]] void Stop(int exitCode);

protected:
    void RemoveStopAction(std::uint64_t id) override;

private:
    [[noreturn]] void Park(std::unique_lock<std::recursive_mutex>& lock);

    Ending m_ending;
    // Recursive: the stop action is installed from inside an uninterrupted
    // step.
    mutable std::recursive_mutex m_mutex;
    std::condition_variable_any m_actionDone;
    bool m_stopping = false;
    int m_endingCode = 0;  // set with m_stopping
    std::optional<int> m_settledCode;  // what the program told, once it did
    bool m_actionRunning = false;
    std::function<void()> m_action;
    std::uint64_t m_actionId = 0;  // of the installed action; ids are never reused
    std::uint64_t m_lastId = 0;
};

}  // namespace platform::portable
