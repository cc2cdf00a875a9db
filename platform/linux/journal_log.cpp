#include "platform/linux/journal_log.h"

#include <dlfcn.h>
#include <sys/uio.h>
#include <systemd/sd-journal.h>

#include <cstddef>

namespace platform::linux_usb {

namespace {

constexpr char kLibraryName[] = "libsystemd.so.0";

// The journal's priorities are syslog's.
const char* PriorityOf(LogLevel level) {
    switch (level) {
        case LogLevel::kInformation:
            return "PRIORITY=6";
        case LogLevel::kWarning:
            return "PRIORITY=4";
        case LogLevel::kError:
            return "PRIORITY=3";
    }
    return "PRIORITY=6";
}

}  // namespace

std::vector<std::string> JournalFields(const SystemLogEntry& entry) {
    std::vector<std::string> fields;
    fields.push_back(std::string("MESSAGE=") + SystemLogMessage(entry));
    fields.push_back(std::string("MESSAGE_ID=") + entry.event->messageId);
    fields.push_back(PriorityOf(entry.event->level));
    fields.push_back(std::string("SYSLOG_IDENTIFIER=") + kJournalIdentifier);
    for (const SystemLogField& field : kSystemLogFields) {
        const std::string& value = entry[field.field];
        if (!value.empty()) fields.push_back(std::string(field.journalName) + "=" + value);
    }
    return fields;
}

JournalLog::SendFunction JournalLog::Send() {
    std::call_once(m_opened, [this] {
        // Kept loaded for the rest of the run: other threads may be sending.
        void* handle = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (handle == nullptr) return;
        decltype(&sd_journal_sendv) send =
            reinterpret_cast<decltype(&sd_journal_sendv)>(dlsym(handle, "sd_journal_sendv"));
        dlclose(handle);
        m_send = send;
    });
    return m_send;
}

void JournalLog::Write(const SystemLogEntry& entry) noexcept {
    if (entry.event == nullptr) return;
    try {
        const SendFunction send = Send();
        if (send == nullptr) return;
        const std::vector<std::string> fields = JournalFields(entry);
        std::vector<iovec> parts(fields.size());
        for (std::size_t i = 0; i < fields.size(); ++i) {
            parts[i].iov_base = const_cast<char*>(fields[i].data());
            parts[i].iov_len = fields[i].size();
        }
        // A journal that is not running refuses the entry: the history has it.
        send(parts.data(), static_cast<int>(parts.size()));
    } catch (...) {
        // No memory for the entry: the log is the one thing left out.
    }
}

}  // namespace platform::linux_usb
