// Stop requests on Linux: SIGTERM, SIGINT and SIGHUP.
//
// The program's thread spends most of its time in libusb's transfers and in
// the clock's waits, which a signal handler's flag would not cut short. So
// the three signals are blocked in every thread from the start and one
// thread of their own takes them with sigwait(), where it may do whatever
// ending the program needs.
//
// Two signals would otherwise end the program by themselves, in the middle
// of anything: SIGPIPE (standard output is a pipe whose reader went away,
// as with "| head") and SIGXFSZ (a write past the file size limit). Both are
// ignored: the write fails instead, and a failed write to the terminal is no
// reason to abandon a printer halfway through a transfer.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <csignal>
#include <thread>

#include "platform/stop_control.h"

namespace platform {

namespace {

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

bool Ignored(int signal) {
    struct sigaction current {};
    return sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

class SignalStopRequests : public IStopRequests {
public:
    // Threads inherit the mask of the thread that starts them, so blocking
    // here, before any other thread exists, covers them all. A signal the
    // program was started with ignored (SIGHUP under nohup) stays ignored.
    SignalStopRequests() {
        for (int signal : {SIGPIPE, SIGXFSZ}) std::signal(signal, SIG_IGN);
        sigemptyset(&m_signals);
        for (int signal : kStopSignals) {
            if (Ignored(signal)) continue;
            sigaddset(&m_signals, signal);
            if (m_wakeSignal == 0) m_wakeSignal = signal;
        }
        pthread_sigmask(SIG_BLOCK, &m_signals, nullptr);
    }

    ~SignalStopRequests() override {
        if (!m_watcher.joinable()) return;
        // Wakes the watcher with one of its own signals; it sees that it is
        // done and ends without stopping anything.
        m_closing = true;
        pthread_kill(m_watcher.native_handle(), m_wakeSignal);
        m_watcher.join();
    }

    void Watch(std::function<void(int exitCode)> stop) override {
        if (m_watcher.joinable() || m_wakeSignal == 0) return;
        m_watcher = std::thread([this, stop = std::move(stop)] {
            for (;;) {
                int signal = 0;
                if (sigwait(&m_signals, &signal) != 0) continue;
                if (m_closing) return;
                stop(128 + signal);
            }
        });
    }

private:
    sigset_t m_signals;
    int m_wakeSignal = 0;  // one of m_signals; 0 when every one is ignored
    std::atomic<bool> m_closing{false};
    std::thread m_watcher;
};

}  // namespace

std::unique_ptr<IStopRequests> CreateStopRequests() {
    return std::make_unique<SignalStopRequests>();
}

}  // namespace platform
