// Stop requests on Linux: SIGTERM, SIGINT and SIGHUP.
//
// The program's thread spends most of its time in libusb's transfers and in
// the clock's waits, which a signal handler's flag would not cut short. So
// the three signals are blocked in every thread from the start and one
// thread of their own takes them with sigwait(), where it may do whatever
// ending the program needs.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <thread>

#include "platform/stop_control.h"

namespace platform {

namespace {

sigset_t StopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    return signals;
}

class SignalStopRequests : public IStopRequests {
public:
    // Threads inherit the mask of the thread that starts them, so blocking
    // here, before any other thread exists, covers them all.
    SignalStopRequests() {
        const sigset_t signals = StopSignals();
        pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    }

    ~SignalStopRequests() override {
        if (!m_watcher.joinable()) return;
        // Wakes the watcher with one of its own signals; it sees that it is
        // done and ends without stopping anything.
        m_closing = true;
        pthread_kill(m_watcher.native_handle(), SIGHUP);
        m_watcher.join();
    }

    void Watch(std::function<void(int exitCode)> stop) override {
        if (m_watcher.joinable()) return;
        m_watcher = std::thread([this, stop = std::move(stop)] {
            const sigset_t signals = StopSignals();
            for (;;) {
                int signal = 0;
                if (sigwait(&signals, &signal) != 0) continue;
                if (m_closing) return;
                stop(128 + signal);
            }
        });
    }

private:
    std::atomic<bool> m_closing{false};
    std::thread m_watcher;
};

}  // namespace

std::unique_ptr<IStopRequests> CreateStopRequests() {
    return std::make_unique<SignalStopRequests>();
}

}  // namespace platform
