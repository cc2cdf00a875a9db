// Who a USB device is: its vendor, product and serial, and its place on the
// bus as sysfs names it.
#pragma once

#include <libusb.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace platform::linux_usb {

// One present device as the bus saw it.
struct UsbDevice {
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::string serial;  // raw bytes; empty when the device has none
    // Its place on the bus, as sysfs names it: "1-2.3" ("usb1" for a root hub).
    std::string place;
};

// A device's bus and address: what tells present devices apart, until it is
// unplugged.
using BusAddress = std::pair<int, int>;

BusAddress AddressOf(libusb_device* device);

// The sysfs name of a device: "usb<bus>" for a root hub, else
// "<bus>-<port>.<port>...".
std::string BusPlace(libusb_device* device);

// The serial sysfs shows for the device at `place` to every user, so that a
// printer this user may not open is still told apart; none when sysfs has
// none for it.
std::optional<std::string> SysfsSerial(const std::string& place);

// The serial read from the device's string descriptor `index` through an
// open handle; empty when it cannot be read.
std::string DescriptorSerial(libusb_device_handle* handle, std::uint8_t index);

}  // namespace platform::linux_usb
