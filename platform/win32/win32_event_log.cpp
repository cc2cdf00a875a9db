#include <windows.h>

#include <array>
#include <string>

#include "common/wide_text.h"
#include "platform/win32/win32_backend.h"

namespace platform::win32 {

namespace {

WORD EventTypeOf(LogLevel level) {
    switch (level) {
        case LogLevel::kInformation:
            return EVENTLOG_INFORMATION_TYPE;
        case LogLevel::kWarning:
            return EVENTLOG_WARNING_TYPE;
        case LogLevel::kError:
            return EVENTLOG_ERROR_TYPE;
    }
    return EVENTLOG_INFORMATION_TYPE;
}

}  // namespace

Win32EventLog::~Win32EventLog() {
    if (m_source != nullptr) DeregisterEventSource(static_cast<HANDLE>(m_source));
}

void Win32EventLog::Write(const SystemLogEntry& entry) noexcept {
    if (entry.event == nullptr) return;
    try {
        std::call_once(m_registered, [this] {
            const std::wstring name = ToWide(WString(kEventSourceName));
            m_source = RegisterEventSourceW(nullptr, name.c_str());
        });
        if (m_source == nullptr) return;
        std::array<std::wstring, kSystemLogFieldCount> texts;
        std::array<LPCWSTR, kSystemLogFieldCount> inserts{};
        for (std::size_t i = 0; i < kSystemLogFieldCount; ++i) {
            texts[i] = ToWide(Utf8ToWide(entry.fields[i]));
            inserts[i] = texts[i].c_str();
        }
        // Without the source registered (a program not installed by the
        // installer) Windows still keeps the entry, shown with its inserts
        // only: the fields are all there.
        ReportEventW(static_cast<HANDLE>(m_source), EventTypeOf(entry.event->level), 0,
                     entry.event->eventId, nullptr, static_cast<WORD>(inserts.size()), 0,
                     inserts.data(), nullptr);
    } catch (...) {
        // No memory for the entry: the log is the one thing left out.
    }
}

}  // namespace platform::win32
