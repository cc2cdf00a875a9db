// Owners of libusb's handles: each is given back by its owner's destructor,
// so no path (an early return, a failure half way through an open) leaves
// one behind or gives one back twice.
#pragma once

#include <libusb.h>

#include <cstddef>
#include <memory>

namespace platform::linux_usb {

namespace handle_release {
struct Context {
    void operator()(libusb_context* context) const { libusb_exit(context); }
};
struct DeviceHandle {
    void operator()(libusb_device_handle* handle) const { libusb_close(handle); }
};
struct DeviceReference {
    void operator()(libusb_device* device) const { libusb_unref_device(device); }
};
struct Transfer {
    void operator()(libusb_transfer* transfer) const { libusb_free_transfer(transfer); }
};
struct ConfigDescriptor {
    void operator()(libusb_config_descriptor* config) const {
        libusb_free_config_descriptor(config);
    }
};
}  // namespace handle_release

using UsbContext = std::unique_ptr<libusb_context, handle_release::Context>;
using DeviceHandle = std::unique_ptr<libusb_device_handle, handle_release::DeviceHandle>;
// A reference to a device that keeps it from being freed after its list is.
using DeviceReference = std::unique_ptr<libusb_device, handle_release::DeviceReference>;
// A transfer must not be freed while it is in flight: its owner lets it go
// only once its callback ran.
using TransferHandle = std::unique_ptr<libusb_transfer, handle_release::Transfer>;
using ConfigDescriptor =
    std::unique_ptr<libusb_config_descriptor, handle_release::ConfigDescriptor>;

// A new context; null when libusb does not start.
inline UsbContext StartLibusb() {
    libusb_context* context = nullptr;
    if (libusb_init(&context) != 0) return nullptr;
    return UsbContext(context);
}

// Opens the device; null with libusb's result in `result` when it fails.
inline DeviceHandle OpenDevice(libusb_device* device, int& result) {
    libusb_device_handle* handle = nullptr;
    result = libusb_open(device, &handle);
    return DeviceHandle(result == 0 ? handle : nullptr);
}

// The present devices as one libusb list: the list and the references it
// holds are given back together.
class DeviceList {
public:
    // An empty list when libusb cannot list the devices (Listed() is false).
    explicit DeviceList(libusb_context* context) {
        libusb_device** devices = nullptr;
        const ssize_t count = context == nullptr ? -1 : libusb_get_device_list(context, &devices);
        if (count < 0) return;
        m_devices.reset(devices);
        m_count = static_cast<std::size_t>(count);
    }

    bool Listed() const { return m_devices != nullptr; }
    libusb_device* const* begin() const { return m_devices.get(); }
    libusb_device* const* end() const { return m_devices.get() + m_count; }

private:
    struct Release {
        void operator()(libusb_device** devices) const { libusb_free_device_list(devices, 1); }
    };
    std::unique_ptr<libusb_device*, Release> m_devices;
    std::size_t m_count = 0;
};

// A claimed interface of an open device: released, then the device closed,
// when it goes. With `detachKernelDriver` the kernel driver bound to the
// interface is detached by the claim and bound again by the release.
class ClaimedInterface {
public:
    // Null with libusb's result in `result` when the claim fails (the handle
    // is closed then).
    static std::unique_ptr<ClaimedInterface> Claim(DeviceHandle handle, int number,
                                                   bool detachKernelDriver, int& result) {
        if (detachKernelDriver) libusb_set_auto_detach_kernel_driver(handle.get(), 1);
        result = libusb_claim_interface(handle.get(), number);
        if (result != 0) return nullptr;
        return std::unique_ptr<ClaimedInterface>(new ClaimedInterface(std::move(handle), number));
    }
    ~ClaimedInterface() { libusb_release_interface(m_handle.get(), m_number); }
    ClaimedInterface(const ClaimedInterface&) = delete;
    ClaimedInterface& operator=(const ClaimedInterface&) = delete;

    libusb_device_handle* Handle() const { return m_handle.get(); }

private:
    ClaimedInterface(DeviceHandle handle, int number)
        : m_handle(std::move(handle)), m_number(number) {}

    DeviceHandle m_handle;  // closed after the release, in the destructor's wake
    int m_number;
};

}  // namespace platform::linux_usb
