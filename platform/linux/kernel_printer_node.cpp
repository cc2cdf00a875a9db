/*
 * Finds the printer nodes that sysfs lists for one USB interface and tries to open each of them.
 * Only a refusal with EBUSY counts as busy; each earlier step that fails, such as a missing
 * folder, ends in false.
 */
#include "platform/linux/kernel_printer_node.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "platform/linux/usb_identity.h"

namespace platform::linux_usb {

namespace {

struct CloseFolder {
    void operator()(DIR* folder) const { closedir(folder); }
};
using Folder = std::unique_ptr<DIR, CloseFolder>;

// An open file descriptor, closed when it goes.
class Descriptor {
public:
    // Takes ownership of the descriptor; a negative one from a failed open is allowed and is not
    // closed.
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0) close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    bool Open() const { return m_fd >= 0; }

private:
    int m_fd;
};

}  // namespace

bool KernelPrinterNodeBusy(libusb_device* device, libusb_device_handle* handle, int interface) {
    int configuration = 0;
    // Configuration 0 means the device is unconfigured, so it has no interface folder to look in.
    if (libusb_get_configuration(handle, &configuration) != 0 || configuration <= 0) return false;
    // With place 1-4, configuration 1 and interface 0 this is
    // /sys/bus/usb/devices/1-4:1.0/usbmisc.
    const std::string folder = "/sys/bus/usb/devices/" + BusPlace(device) + ":" +
                               std::to_string(configuration) + "." + std::to_string(interface) +
                               "/usbmisc";
    const Folder nodes(opendir(folder.c_str()));
    if (!nodes) return false;
    bool busy = false;
    while (dirent* entry = readdir(nodes.get())) {
        const std::string name = entry->d_name;
        if (name.rfind("lp", 0) != 0) continue;
        // A successful open lasts only to the end of this iteration, so the probe itself does not
        // keep the node occupied.
        const Descriptor node(open(("/dev/usb/" + name).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
        if (!node.Open() && errno == EBUSY) busy = true;
    }
    return busy;
}

}  // namespace platform::linux_usb
