// The USB bus through libusb: device enumeration (IDeviceSetup) and the
// printer's pipes (IDeviceIo).
//
// Each present USB device is listed under a Windows-form device path (see
// usb_device_path.h). Opening the device path itself checks that the device
// can be opened and is not held by another program (its printer interface
// claimed elsewhere); the pipe paths "\PIPE00" and "\PIPE01" are the bulk OUT
// and bulk IN endpoints of the printer interface, which stays claimed while
// a pipe is open. A kernel printer driver bound to the interface is detached
// when the first pipe opens and bound again when the last one closes.
//
// The program uses the bus from one thread; a stop from outside calls
// ReleaseForStop from another, so every call takes the bus's lock, and a
// transfer in flight can be cancelled from the stopping thread.
#pragma once

#include <libusb.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/device_io.h"
#include "platform/device_setup.h"

namespace platform::linux_usb {

// One present device as the enumeration saw it.
struct UsbDeviceInfo {
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::string serial;  // raw bytes; empty when the device has none
    WString instance;    // the instance part of the path
    WString path;
    std::uint8_t bus = 0;
    std::uint8_t address = 0;
};

class LibusbBus : public IDeviceSetup, public IDeviceIo {
public:
    LibusbBus();
    ~LibusbBus() override;
    LibusbBus(const LibusbBus&) = delete;
    LibusbBus& operator=(const LibusbBus&) = delete;

    // False when libusb could not start; every list is then unavailable.
    bool Available() const { return m_context != nullptr; }

    // The present devices, in libusb's order.
    std::vector<UsbDeviceInfo> PresentDevices();

    std::unique_ptr<IDeviceInterfaceList> GetPresentInterfaces(
        const InterfaceClassGuid& interfaceClass) override;

    Handle OpenExisting(const WString& path, unsigned access, unsigned share) override;
    bool Read(Handle handle, void* buffer, std::uint32_t capacity,
              std::uint32_t& received) override;
    bool Write(Handle handle, const void* buffer, std::uint32_t length,
               std::uint32_t& accepted) override;
    bool Close(Handle handle) override;
    bool GetCommTimeouts(Handle handle, CommTimeouts& timeouts) override;
    bool SetCommTimeouts(Handle handle, const CommTimeouts& timeouts) override;
    bool LastOpenDenied() override { return m_bLastOpenDenied; }
    // Up to kQueuedWritesInFlight transfers in flight at once: one transfer
    // at a time leaves the bus idle between them.
    void BeginQueuedWrites(Handle handle) override;
    bool EndQueuedWrites(Handle handle) override;
    static constexpr std::size_t kQueuedWritesInFlight = 16;

    // Closes every handle: interfaces released, kernel drivers given back.
    void ReleaseAll();

    // For a stop from another thread: cancels the transfer in flight, then
    // closes every handle like ReleaseAll. Every later call, and the call
    // whose transfer was cancelled, blocks for good: the process is ending
    // and the program must not go on with handles that are gone.
    void ReleaseForStop();

private:
    struct OpenDevice;
    struct OpenHandle;
    using Lock = std::unique_lock<std::mutex>;

    // Blocks a caller that comes after ReleaseForStop (the lock is held).
    void ParkIfStopped(Lock& lock);
    // One bulk transfer on `endpoint` as libusb_bulk_transfer does it, but
    // cancellable by ReleaseForStop; the lock is let go while it waits.
    int BulkTransfer(Lock& lock, OpenDevice& device, int endpoint, unsigned char* data, int length,
                     int& transferred, unsigned timeoutMs);
    // Handles libusb's events until at most `left` queued writes are in
    // flight; the lock is let go meanwhile.
    void WaitForQueued(Lock& lock, std::size_t left);
    // Cancels every queued write and waits until each has ended.
    void CancelQueued(Lock& lock);
    static void LIBUSB_CALL OnQueuedWriteEnded(libusb_transfer* transfer);
    std::vector<UsbDeviceInfo> PresentDevicesLocked();
    bool CloseLocked(Handle handle);
    void ReleaseAllLocked();

    libusb_device* FindDevice(const WString& devicePath);
    OpenDevice* Attach(libusb_device* device, int& error);
    void Detach(OpenDevice* device);
    bool ShareConflict(const OpenHandle& wanted) const;
    std::string SerialOf(libusb_device* device, const libusb_device_descriptor& descriptor);

    libusb_context* m_context = nullptr;
    std::map<std::pair<int, int>, std::unique_ptr<OpenDevice>> m_devices;
    std::map<Handle, std::unique_ptr<OpenHandle>> m_handles;
    std::map<std::pair<int, int>, std::string> m_serials;
    Handle m_nextHandle = 1;
    bool m_bLastOpenDenied = false;

    std::mutex m_mutex;
    std::condition_variable m_transferEnded;
    libusb_transfer* m_inFlight = nullptr;
    // Queued writes in flight, and whether one of them failed since the
    // queuing began (reported by the next Write and by EndQueuedWrites).
    std::set<libusb_transfer*> m_queued;
    bool m_queueFailed = false;
    bool m_stopped = false;
};

}  // namespace platform::linux_usb
