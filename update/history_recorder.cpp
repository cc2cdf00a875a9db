/*
 * Takes the entry of an update attempt, stamps the time if it has none, appends it to the history
 * file and then passes the same entry to the system's log. The result tells only whether the
 * history took it.
 */
#include "update/history_recorder.h"

#include <cstdint>

std::optional<platform::SystemLogEntry> SystemLogEntryOf(const HistoryEntry& entry) {
    using platform::LogField;
    platform::SystemLogEntry logged;
    logged.event = platform::SystemLogEventFor(entry.outcome);
    // An outcome without an event gives no log entry; the history line does not depend on it.
    if (logged.event == nullptr) return std::nullopt;
    logged[LogField::kPrinter] = entry.printerName;
    logged[LogField::kSerial] = entry.serial;
    logged[LogField::kVersionBefore] = entry.versionBefore;
    logged[LogField::kVersionOffered] = entry.versionOffered;
    logged[LogField::kOutcome] = entry.outcome;
    logged[LogField::kReasonCode] = entry.reasonCode;
    logged[LogField::kReason] = entry.reason;
    logged[LogField::kBytesSent] = std::to_string(entry.bytesSent);
    logged[LogField::kDurationMs] = std::to_string(entry.durationMs);
    logged[LogField::kSignatureKeyId] = entry.signatureKeyId;
    logged[LogField::kFirmwareFile] = entry.firmwareFile;
    return logged;
}

bool HistoryRecorder::Record(HistoryEntry entry, HistoryWait wait) {
    if (entry.time.empty()) entry.time = m_system.UtcTimestamp();
    // With a clock, Append may wait up to 10 times 100 ms, about one second in all. Null makes it
    // a single try, which the stop actions need.
    const bool written =
        m_history.Append(entry, wait == HistoryWait::kBriefly ? &m_clock : nullptr);
    // The log is told either way: a history that cannot be written is the
    // more reason for an administrator to see the attempt somewhere.
    if (m_systemLog != nullptr) {
        if (const std::optional<platform::SystemLogEntry> logged = SystemLogEntryOf(entry))
            m_systemLog->Write(*logged);
    }
    if (written) return true;
    if (!m_failureTold && m_tellError) {
        m_tellError("tessivon-updater: cannot write the update history (\"" +
                    std::string(kHistoryFileName) + "\" in the data folder)\n");
    }
    // Set even when there is no sink, so a sink given later hears nothing of further failures.
    m_failureTold = true;
    return false;
}
