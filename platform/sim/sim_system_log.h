// The system's log of the simulated machine: keeps every entry, for tests
// to read back. Several threads may write at once.
#pragma once

#include <mutex>
#include <vector>

#include "platform/system_log.h"

namespace platform::sim {

class RecordingSystemLog : public ISystemLog {
public:
    void Write(const SystemLogEntry& entry) noexcept override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.push_back(entry);
    }
    std::vector<SystemLogEntry> Entries() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_entries;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<SystemLogEntry> m_entries;
};

}  // namespace platform::sim
