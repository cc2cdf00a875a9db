// Recording update attempts in the history, for the dialog and the commands
// alike: the entry's texts in UTF-8, and a history that cannot be written
// said once instead of stopping anything. Every line recorded is also the
// attempt's entry in the system's log: this is the one place that writes it.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "common/wide_text.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/system.h"
#include "platform/system_log.h"
#include "update/history.h"

// Whether a history locked by another updater is waited for.
enum class HistoryWait {
    kBriefly,  // a few short waits on the clock, then given up
    kNever,    // one try: for a stop from outside, which must not wait
};

// The history line as the system's log tells it; no entry for an outcome the
// log has no event for.
std::optional<platform::SystemLogEntry> SystemLogEntryOf(const HistoryEntry& entry);

class HistoryRecorder {
public:
    // `tellError` hears a line for standard error; may be empty (nobody is
    // told). The waits for a locked history go through `clock`. `systemLog`
    // hears every line recorded; null where nothing is logged.
    HistoryRecorder(platform::IFileSystem& files, platform::ISystem& system,
                    platform::IClock& clock, platform::ISystemLog* systemLog,
                    std::function<void(const std::string&)> tellError)
        : m_system(system),
          m_clock(clock),
          m_systemLog(systemLog),
          m_history(files, system),
          m_tellError(std::move(tellError)) {}

    // Appends `entry`, the time filled in when it is empty, and writes it to
    // the system's log whether or not the history took it; false when the
    // history could not be written (said on the first failure only).
    bool Record(HistoryEntry entry, HistoryWait wait = HistoryWait::kBriefly);

    // The time an entry written now carries.
    std::string Timestamp() const { return m_system.UtcTimestamp(); }

    void SetErrorSink(std::function<void(const std::string&)> tellError) {
        m_tellError = std::move(tellError);
    }

private:
    platform::ISystem& m_system;
    platform::IClock& m_clock;
    platform::ISystemLog* m_systemLog;
    HistoryFile m_history;
    std::function<void(const std::string&)> m_tellError;
    bool m_failureTold = false;
};
