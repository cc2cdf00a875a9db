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

void StopCoordinator::SetStopAction(std::function<void()> action) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_action = std::move(action);
}

void StopCoordinator::Stop(int exitCode) {
    std::unique_lock<std::recursive_mutex> lock(m_mutex);
    m_stopping = true;
    if (m_ending.releaseDevices) m_ending.releaseDevices();
    if (m_action) m_action();
    m_ending.endProcess(exitCode);
    std::abort();  // endProcess does not return
}

void StopCoordinator::Park(std::unique_lock<std::recursive_mutex>& lock) {
    // Let the stop go on; this thread is done.
    lock.unlock();
    m_ending.parkThread();
    std::abort();  // parkThread does not return
}

}  // namespace platform::portable
