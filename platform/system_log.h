// The system's own log, where administrators look: the Linux journal, the
// Windows Application event log. One entry per update attempt (refusals
// among them), beside the update history. The history stays the record the
// program reads back; the log is for people and their tools, so an entry
// that cannot be written changes nothing else and is not reported.
//
// The events and their fields are listed once, below. The Windows message
// table (platform/win32/tessivon_events.mc), docs/system-log.md and the
// manual page are checked against these tables by tests.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

enum class LogLevel { kInformation, kWarning, kError };

struct SystemLogEvent {
    const char* outcome;    // the history's "outcome" word it stands for
    std::uint16_t eventId;  // the Windows event id, and its message in the table
    LogLevel level;
    // The journal's MESSAGE_ID: 128 bits as 32 lowercase hexadecimal digits,
    // fixed for good, so that `journalctl MESSAGE_ID=...` finds every such
    // entry of every version.
    const char* messageId;
    // The entry's text, with %1, %2, ... for the fields in kSystemLogFields'
    // order (the inserts of the Windows message table).
    const char* message;
};

inline constexpr SystemLogEvent kSystemLogEvents[] = {
    {"updated", 100, LogLevel::kInformation, "f76db0d13a6e4150b14f9189ae190d5c",
     "Printer \"%1\" (serial %2) was updated from firmware %3 to %4: %8 bytes sent in %9 ms."},
    {"refused", 101, LogLevel::kWarning, "318102ba7d204262a5cd6ab04a22676f",
     "The update of printer \"%1\" (serial %2) from firmware %3 to %4 was refused (%6): %7"},
    {"failed", 102, LogLevel::kError, "7d2dcb571078420d97f72490169f0e63",
     "The update of printer \"%1\" (serial %2) from firmware %3 to %4 failed (%6) after %8 bytes: "
     "%7"},
    {"cancelled", 103, LogLevel::kInformation, "4471fbd4348c45fa8305071943fa4d05",
     "The update of printer \"%1\" (serial %2) from firmware %3 to %4 was declined by the user."},
    {"interrupted", 104, LogLevel::kWarning, "c981f7b9511942adbbc1588d0836fec7",
     "The update of printer \"%1\" (serial %2) from firmware %3 to %4 was interrupted: %7"},
};

// The fields of every entry, in the order of the inserts %1, %2, ...
enum class LogField {
    kPrinter,
    kSerial,
    kVersionBefore,
    kVersionOffered,
    kOutcome,
    kReasonCode,
    kReason,
    kBytesSent,
    kDurationMs,
    kSignatureKeyId,
    kFirmwareFile,
};

struct SystemLogField {
    LogField field;
    const char* journalName;  // the journal's field name
    const char* meaning;      // one line, as the documentation gives it
};

inline constexpr SystemLogField kSystemLogFields[] = {
    {LogField::kPrinter, "PRINTER", "the printer's installed name"},
    {LogField::kSerial, "SERIAL", "the printer's serial number"},
    {LogField::kVersionBefore, "VERSION_BEFORE", "the firmware version the printer reported"},
    {LogField::kVersionOffered, "VERSION_OFFERED", "the firmware version offered"},
    {LogField::kOutcome, "OUTCOME", "the history's outcome"},
    {LogField::kReasonCode, "REASON_CODE", "the reason code; empty when updated"},
    {LogField::kReason, "REASON", "the reason for people, as the history gives it"},
    {LogField::kBytesSent, "BYTES_SENT", "the firmware's bytes sent to the printer"},
    {LogField::kDurationMs, "DURATION_MS", "the attempt's duration in milliseconds"},
    {LogField::kSignatureKeyId, "SIGNATURE_KEY_ID",
     "the key id of a verified signature; empty without one"},
    {LogField::kFirmwareFile, "FIRMWARE_FILE", "the firmware file as it was given"},
};

inline constexpr std::size_t kSystemLogFieldCount = std::size(kSystemLogFields);

// The identifier the journal files the entries under (SYSLOG_IDENTIFIER).
inline constexpr char kJournalIdentifier[] = "tessivon-updater";
// The event source the Windows installer registers in the Application log.
inline constexpr char16_t kEventSourceName[] = u"Tessivon Updater";

struct SystemLogEntry {
    const SystemLogEvent* event = nullptr;
    // UTF-8, indexed by LogField; an empty one is left out of the journal.
    std::array<std::string, kSystemLogFieldCount> fields;

    std::string& operator[](LogField field) { return fields[static_cast<std::size_t>(field)]; }
    const std::string& operator[](LogField field) const {
        return fields[static_cast<std::size_t>(field)];
    }
};

// The event for a history outcome; null for a word the table lacks.
inline const SystemLogEvent* SystemLogEventFor(std::string_view outcome) {
    for (const SystemLogEvent& event : kSystemLogEvents) {
        if (outcome == event.outcome) return &event;
    }
    return nullptr;
}

// The event's text with its inserts filled from the entry's fields, as the
// event log shows it from the message table.
inline std::string SystemLogMessage(const SystemLogEntry& entry) {
    std::string text;
    for (const char* at = entry.event->message; *at != '\0'; ++at) {
        std::size_t number = 0;
        const char* digits = at + 1;
        while (*at == '%' && *digits >= '0' && *digits <= '9') {
            number = number * 10 + static_cast<std::size_t>(*digits - '0');
            ++digits;
        }
        if (number >= 1 && number <= kSystemLogFieldCount) {
            text += entry.fields[number - 1];
            at = digits - 1;
        } else {
            text += *at;
        }
    }
    return text;
}

class ISystemLog {
public:
    virtual ~ISystemLog() = default;
    // Writes one entry. May be called from several threads at once, and from
    // the thread of a stop from outside: it blocks no longer than the
    // system's log takes to accept one entry, and says nothing of a failure.
    virtual void Write(const SystemLogEntry& entry) noexcept = 0;
};

// Writes nowhere: where no system log is wanted (tests, other systems).
class NoSystemLog : public ISystemLog {
public:
    void Write(const SystemLogEntry&) noexcept override {}
};

}  // namespace platform
