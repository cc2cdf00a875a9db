#include "update/history_recorder.h"

#include <cstdint>

bool HistoryRecorder::Record(HistoryEntry entry, HistoryWait wait) {
    if (entry.time.empty()) entry.time = m_system.UtcTimestamp();
    if (m_history.Append(entry, wait == HistoryWait::kBriefly ? &m_clock : nullptr)) return true;
    if (!m_failureTold && m_tellError) {
        m_tellError("tessivon-updater: cannot write the update history (\"" +
                    std::string(kHistoryFileName) + "\" in the data folder)\n");
    }
    m_failureTold = true;
    return false;
}
