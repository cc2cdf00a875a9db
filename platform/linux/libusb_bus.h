// The USB bus through libusb: the present devices, whether a printer is free
// for this program, and ports to printers.
//
// A port claims the printer interface (see printer_interface.h) for as long
// as it is open. A kernel printer driver (usblp) bound to the interface is
// detached while the port is open and bound again when it closes.
//
// The program may use the bus from several threads, a port each; a stop
// from outside calls ReleaseForStop from another (see usb_transfers.h for
// how they meet).
// Ports keep the bus alive: a port may outlive whoever created the bus.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/linux/usb_handles.h"
#include "platform/linux/usb_identity.h"
#include "platform/linux/usb_transfers.h"
#include "platform/printer_directory.h"

namespace platform::linux_usb {

// How a device answered the check that a printer is free for this program.
enum class DeviceCheck {
    kFree,    // it opens, and no other program holds its printer interface
    kDenied,  // the OS refuses this user
    kHeld,    // another program holds its printer interface
    kGone,    // no longer there
    kFailed,  // it cannot be opened for another reason
};

// The bounds of one transfer on a port.
struct TransferTimeouts {
    unsigned readMs = kTransferTimeoutMs;
    unsigned writeMs = kTransferTimeoutMs;
};

class LibusbPort;

class LibusbBus {
public:
    explicit LibusbBus(TransferTimeouts timeouts = {});
    ~LibusbBus();
    LibusbBus(const LibusbBus&) = delete;
    LibusbBus& operator=(const LibusbBus&) = delete;

    // The present devices of the vendor, in libusb's order; none when the
    // devices cannot be listed (libusb did not start, or the list failed).
    std::optional<std::vector<UsbDevice>> PresentDevices(std::uint16_t vendorId);

    // Whether the device opens and its printer interface is free: not
    // claimed by another program, and, when the kernel printer driver has
    // it, its device node not open in another program. An idle kernel driver
    // does not count; it is detached when a port opens. A device one of this
    // bus's ports holds counts as free.
    DeviceCheck Check(const UsbDevice& device);

    // Opens a port to the device: kGone when it is no longer there, kBusy
    // when another program holds it, kDenied when the OS refuses this user,
    // kFailed otherwise (among them a printer without both bulk endpoints).
    static std::unique_ptr<IPrinterPort> Open(const std::shared_ptr<LibusbBus>& bus,
                                              const UsbDevice& device, Status& status);

    // Closes every port: transfers cancelled, interfaces released, kernel
    // drivers given back. A port closed so fails every later call.
    void ReleaseAll();

    // For a stop from another thread: cancels the transfers in flight, then
    // closes every port like ReleaseAll. Every later call, and the call whose
    // transfer was cancelled, blocks for good: the process is ending and the
    // program must not go on with ports that are gone.
    void ReleaseForStop();

    const TransferTimeouts& Timeouts() const { return m_timeouts; }

private:
    friend class LibusbPort;  // joins and leaves m_ports, runs its transfers on m_transfers
    using Lock = TransferEngine::Lock;

    // The present device that is `device`: the same vendor, product and
    // serial, or, for a device without a serial, the same place. Null when
    // there is none.
    DeviceReference Find(const UsbDevice& device);
    // The device's serial: sysfs's, else read once through a handle (one of
    // our ports' when it holds the device) and remembered by bus address.
    std::string SerialOf(libusb_device* device, const libusb_device_descriptor& descriptor);
    // The handle of our port open on the device; null when none is.
    libusb_device_handle* OurPortOn(libusb_device* device) const;

    // Closes every port; `waitForQueued`: cancel their queued writes and see
    // them end first (only the program's own thread handles the events).
    void ReleaseAllLocked(Lock& lock, bool waitForQueued);
    // With the transfers' inner lock held.
    bool AnyTransferInFlightLocked() const;

    // Declared first: libusb ends after everything that uses it.
    UsbContext m_context;
    TransferEngine m_transfers;
    TransferTimeouts m_timeouts;
    std::map<BusAddress, std::string> m_serials;
    std::set<LibusbPort*> m_ports;
};

}  // namespace platform::linux_usb
