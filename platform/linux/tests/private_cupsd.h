// A private CUPS scheduler for the tests: its own configuration, state,
// cache, spool and log folders, listening on a unix socket only, never
// touching the system's /etc/cups. Debian's scheduler has no usb backend,
// so a stub one is installed that lets queues take usb:// URIs (and a
// "socket" one for network queues); neither can print.
#pragma once

#include <sys/types.h>

#include <string>

namespace linux_test {

class PrivateCupsd {
public:
    PrivateCupsd() = default;
    ~PrivateCupsd();
    PrivateCupsd(const PrivateCupsd&) = delete;
    PrivateCupsd& operator=(const PrivateCupsd&) = delete;

    // Starts cupsd under `folder` (created) and points this process and its
    // children at it through CUPS_SERVER. False, with the reason in
    // Error(), when it does not come up within a few seconds.
    bool Start(const std::string& folder);
    void Stop();

    bool AddQueue(const std::string& name, const std::string& description, const std::string& uri);
    bool RemoveQueue(const std::string& name);
    const std::string& Socket() const { return m_socket; }
    const std::string& Error() const { return m_error; }

private:
    std::string m_folder;
    std::string m_socket;
    std::string m_error;
    pid_t m_pid = -1;
};

}  // namespace linux_test
