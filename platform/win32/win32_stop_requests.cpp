// Stop requests on Windows: Ctrl+C, Ctrl+Break and closing the console (or
// the session ending).
//
// The system calls the console's control handler on a thread of its own
// with nothing but the kind of event. The handler finds this process's
// watcher through events named after the process, so no global state is
// needed. For Ctrl+C it returns at once (the watcher ends the process); for
// a closed console it waits, since the system ends the process as soon as
// the handler returns, before the printer is given back.
#include <windows.h>

#include <string>
#include <thread>

#include "platform/stop_control.h"

namespace platform {

namespace {

// The POSIX numbers of SIGINT and SIGHUP, so that the calling program reads
// the same exit codes as on Linux (130 and 129).
constexpr int kInterruptSignal = 2;
constexpr int kHangUpSignal = 1;

std::wstring EventName(const wchar_t* kind) {
    return L"Local\\TessivonUpdaterStop-" + std::to_wstring(GetCurrentProcessId()) + kind;
}

constexpr wchar_t kInterruptKind[] = L"-interrupt";
constexpr wchar_t kHangUpKind[] = L"-hangup";

BOOL WINAPI OnConsoleControl(DWORD type) {
    const bool interrupt = type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT;
    HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE,
                              EventName(interrupt ? kInterruptKind : kHangUpKind).c_str());
    if (event == nullptr) return FALSE;  // no watcher: the system's own handling
    SetEvent(event);
    CloseHandle(event);
    if (!interrupt) {
        for (;;) Sleep(INFINITE);
    }
    return TRUE;
}

class ConsoleStopRequests : public IStopRequests {
public:
    // Events made and the handler set at once: a request that comes before
    // Watch waits in its event.
    ConsoleStopRequests()
        : m_interrupt(CreateEventW(nullptr, FALSE, FALSE, EventName(kInterruptKind).c_str())),
          m_hangUp(CreateEventW(nullptr, FALSE, FALSE, EventName(kHangUpKind).c_str())),
          m_closing(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
        if (m_interrupt != nullptr && m_hangUp != nullptr)
            SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    }

    ~ConsoleStopRequests() override {
        SetConsoleCtrlHandler(OnConsoleControl, FALSE);
        if (m_watcher.joinable()) {
            SetEvent(m_closing);
            m_watcher.join();
        }
        for (HANDLE event : {m_interrupt, m_hangUp, m_closing})
            if (event != nullptr) CloseHandle(event);
    }

    ConsoleStopRequests(const ConsoleStopRequests&) = delete;
    ConsoleStopRequests& operator=(const ConsoleStopRequests&) = delete;

    void Watch(std::function<void(int exitCode)> stop) override {
        if (m_watcher.joinable() || m_interrupt == nullptr || m_hangUp == nullptr ||
            m_closing == nullptr)
            return;
        m_watcher = std::thread([this, stop = std::move(stop)] {
            const HANDLE events[] = {m_closing, m_interrupt, m_hangUp};
            const DWORD which = WaitForMultipleObjects(3, events, FALSE, INFINITE);
            if (which == WAIT_OBJECT_0 + 1) stop(128 + kInterruptSignal);
            if (which == WAIT_OBJECT_0 + 2) stop(128 + kHangUpSignal);
        });
    }

private:
    HANDLE m_interrupt;
    HANDLE m_hangUp;
    HANDLE m_closing;
    std::thread m_watcher;
};

}  // namespace

std::unique_ptr<IStopRequests> CreateStopRequests() {
    return std::make_unique<ConsoleStopRequests>();
}

}  // namespace platform
