#include "platform/portable/stop_coordinator.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>

namespace platform::portable {

StopCoordinator::Ending StopCoordinator::ProcessEnding(std::function<void()> releaseDevices) {
    Ending ending;
    ending.releaseDevices = std::move(releaseDevices);
    ending.endProcess = [](int exitCode) {
        // What the program printed so far still reaches the calling program;
        // exit handlers must not run: the other thread may be in the middle
        // of anything.
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(exitCode);
    };
    ending.parkThread = [] {
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    };
    return ending;
}

StopCoordinator::StopCoordinator(Ending ending) : m_ending(std::move(ending)) {}

void StopCoordinator::RunUninterrupted(const std::function<void()>& step) {
    std::unique_lock<std::recursive_mutex> lock(m_mutex);
    if (m_stopping) Park(lock);
    step();
}

platform::StopActionScope StopCoordinator::InstallStopAction(std::function<void()> action) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_action = std::move(action);
    m_actionId = ++m_lastId;
    return platform::StopActionScope(*this, m_actionId);
}

std::optional<int> StopCoordinator::EndingCode() const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (!m_stopping) return std::nullopt;
    return m_endingCode;
}

void StopCoordinator::SettleEndingCode(int exitCode) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (!m_stopping) m_settledCode = exitCode;
}

void StopCoordinator::RemoveStopAction(std::uint64_t id) {
    std::unique_lock<std::recursive_mutex> lock(m_mutex);
    // What the action refers to goes away after this returns.
    m_actionDone.wait(lock, [this] { return !m_actionRunning; });
    if (m_actionId != id) return;
    m_action = nullptr;
    m_actionId = 0;
}

void StopCoordinator::Stop(int exitCode) {
    std::function<void()> action;
    {
        std::unique_lock<std::recursive_mutex> lock(m_mutex);
        // One stop ends the process; another one has nothing left to do.
        if (m_stopping) Park(lock);
        m_stopping = true;
        m_endingCode = m_settledCode.value_or(exitCode);
        if (m_ending.releaseDevices) m_ending.releaseDevices();
        action = m_action;
        m_actionRunning = static_cast<bool>(action);
    }
    if (action) {
        // Told done even when the action throws (as test endings do).
        struct Done {
            StopCoordinator& coordinator;
            ~Done() {
                std::lock_guard<std::recursive_mutex> lock(coordinator.m_mutex);
                coordinator.m_actionRunning = false;
                coordinator.m_actionDone.notify_all();
            }
        } done{*this};
        action();
    }
    m_ending.endProcess(m_endingCode);
    std::abort();  // endProcess does not return
}

void StopCoordinator::Park(std::unique_lock<std::recursive_mutex>& lock) {
    // Let the stop go on; this thread is done.
    lock.unlock();
    m_ending.parkThread();
    std::abort();  // parkThread does not return
}

}  // namespace platform::portable
