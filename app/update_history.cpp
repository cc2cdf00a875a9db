/*
 * Stamps an entry that has no time, appends it, and tells the error sink of the first failure
 * only; later ones just return false.
 */
#include "app/update_history.h"

#include <cstdint>

bool HistoryRecorder::Record(HistoryEntry entry) {
    if (entry.time.empty()) entry.time = m_system.UtcTimestamp();
    if (m_history.Append(entry)) return true;
    if (!m_failureTold && m_tellError) {
        m_tellError("tessivon-updater: cannot write the update history (\"" +
                    std::string(kHistoryFileName) + "\" in the data folder)\n");
    }
    m_failureTold = true;
    return false;
}
