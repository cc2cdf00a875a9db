/*
 * Reads what identifies a USB device from libusb and sysfs. The name BusPlace builds is also the
 * folder name SysfsSerial looks under, which needs no open handle, while DescriptorSerial does.
 */
#include "platform/linux/usb_identity.h"

#include <fstream>
#include <iterator>

namespace platform::linux_usb {

BusAddress AddressOf(libusb_device* device) {
    return {libusb_get_bus_number(device), libusb_get_device_address(device)};
}

std::string BusPlace(libusb_device* device) {
    std::uint8_t ports[8];
    int count = libusb_get_port_numbers(device, ports, static_cast<int>(sizeof ports));
    std::string place = std::to_string(libusb_get_bus_number(device));
    // A root hub has no port numbers, and a failed query gives a negative count; both get the
    // "usb" form. Bus 1 with ports 2 and 3 gives "1-2.3".
    if (count <= 0) return "usb" + place;
    for (int i = 0; i < count; ++i) place += (i == 0 ? "-" : ".") + std::to_string(ports[i]);
    return place;
}

std::optional<std::string> SysfsSerial(const std::string& place) {
    std::ifstream file("/sys/bus/usb/devices/" + place + "/serial");
    if (!file) return std::nullopt;
    std::string serial((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    while (!serial.empty() && (serial.back() == '\n' || serial.back() == '\0')) serial.pop_back();
    if (serial.empty()) return std::nullopt;
    return serial;
}

std::string DescriptorSerial(libusb_device_handle* handle, std::uint8_t index) {
    unsigned char text[256];
    const int n =
        libusb_get_string_descriptor_ascii(handle, index, text, static_cast<int>(sizeof text));
    // Zero or a negative libusb error means no serial; otherwise n is the text's length.
    if (n <= 0) return {};
    return std::string(reinterpret_cast<char*>(text), static_cast<std::size_t>(n));
}

}  // namespace platform::linux_usb
