// The system's log on Linux: the journal, through libsystemd's
// sd_journal_sendv. The library is opened at the first entry, not linked:
// with libgcrypt, the compressors and libcap it would cost every run's
// start (a few milliseconds of a run that logs nothing, like `list`).
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/system_log.h"

struct iovec;

namespace platform::linux_usb {

// The journal's fields for one entry, each "NAME=value": the identifier,
// MESSAGE_ID, PRIORITY, MESSAGE and the entry's fields that are not empty.
std::vector<std::string> JournalFields(const SystemLogEntry& entry);

class JournalLog : public ISystemLog {
public:
    // Several threads may write at once; the first waits for the library to
    // be opened, which only reads it from disk. Without libsystemd or a
    // running journal nothing is written.
    void Write(const SystemLogEntry& entry) noexcept override;

private:
    using SendFunction = int (*)(const struct iovec*, int);
    SendFunction Send();

    std::once_flag m_opened;
    SendFunction m_send = nullptr;
};

}  // namespace platform::linux_usb
