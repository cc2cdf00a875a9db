// The USB bus through libusb: the present devices, whether a printer is free
// for this program, and ports to printers.
//
// A port claims the printer interface (the first interface of the printer
// class, or else the first with a bulk endpoint) for as long as it is open:
// its bulk OUT endpoint is the write pipe, its bulk IN endpoint the read pipe.
// A kernel printer driver (usblp) bound to the interface is detached while
// the port is open and bound again when it closes.
//
// The program uses the bus from one thread; a stop from outside calls
// ReleaseForStop from another, so every call takes the bus's lock, and a
// transfer in flight can be cancelled from the stopping thread. Ports keep
// the bus alive: a port may outlive whoever created the bus.
#pragma once

#include <libusb.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/page_buffer.h"
#include "platform/printer_directory.h"

namespace platform::linux_usb {

// One present device as the bus saw it.
struct UsbDevice {
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::string serial;  // raw bytes; empty when the device has none
    // Its place on the bus, as sysfs names it: "1-2.3" ("usb1" for a root hub).
    std::string place;
};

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
    // Up to this many queued writes in flight at once: one transfer at a time
    // leaves the bus idle between them.
    static constexpr std::size_t kQueuedWritesInFlight = 16;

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

private:
    friend class LibusbPort;
    using Lock = std::unique_lock<std::mutex>;

    // The present device that is `device`: the same vendor, product and
    // serial, or, for a device without a serial, the same place. Referenced;
    // null when there is none.
    libusb_device* Find(const UsbDevice& device);
    std::string SerialOf(libusb_device* device, const libusb_device_descriptor& descriptor);
    bool HeldByOurPort(libusb_device* device) const;

    // Blocks a caller that comes after ReleaseForStop (the lock is held).
    void ParkIfStopped(Lock& lock);
    // One bulk transfer as libusb_bulk_transfer does it, but cancellable by
    // ReleaseForStop; the lock is let go while it waits. A libusb result.
    int BulkTransfer(Lock& lock, libusb_device_handle* handle, int endpoint, unsigned char* data,
                     int length, int& transferred, unsigned timeoutMs);
    // Handles libusb's events until at most `left` of the port's queued
    // writes are in flight; the lock is let go meanwhile.
    void WaitForQueued(Lock& lock, LibusbPort& port, std::size_t left);
    // Cancels the port's queued writes and waits until each has ended.
    void CancelQueued(Lock& lock, LibusbPort& port);
    static void LIBUSB_CALL OnQueuedWriteEnded(libusb_transfer* transfer);
    // Releases the port's interface and closes its device.
    void ClosePort(Lock& lock, LibusbPort& port);
    // Closes every port; `waitForQueued`: cancel their queued writes and see
    // them end first (only the program's own thread handles the events).
    void ReleaseAllLocked(Lock& lock, bool waitForQueued);
    bool AnyTransferInFlight() const;

    libusb_context* m_context = nullptr;
    TransferTimeouts m_timeouts;
    std::map<std::pair<int, int>, std::string> m_serials;  // by bus and address
    std::set<LibusbPort*> m_ports;

    std::mutex m_mutex;
    std::condition_variable m_transferEnded;
    libusb_transfer* m_inFlight = nullptr;
    bool m_stopped = false;
};

}  // namespace platform::linux_usb
