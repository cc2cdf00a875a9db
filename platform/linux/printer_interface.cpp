/*
 * Picks the interface and bulk endpoints for talking to a printer by walking the device's
 * configuration descriptor and reading the first alternate setting of each interface.
 */
#include "platform/linux/printer_interface.h"

#include <algorithm>
#include <cstdint>

#include "platform/linux/usb_handles.h"

namespace platform::linux_usb {

namespace {

constexpr std::uint8_t kPrinterClass = 7;

ConfigDescriptor ReadConfiguration(libusb_device* device) {
    libusb_config_descriptor* config = nullptr;
    if (libusb_get_active_config_descriptor(device, &config) == 0) return ConfigDescriptor(config);
    config = nullptr;
    if (libusb_get_config_descriptor(device, 0, &config) == 0) return ConfigDescriptor(config);
    return nullptr;
}

}  // namespace

PrinterInterface FindPrinterInterface(libusb_device* device) {
    PrinterInterface found;
    const ConfigDescriptor config = ReadConfiguration(device);
    if (!config) return found;
    // Pass 0 considers printer-class interfaces alone, pass 1 takes the rest as well. A number of
    // 0 or more ends both loops, so a printer interface listed last still wins over an earlier one
    // of another class.
    for (int pass = 0; pass < 2 && found.number < 0; ++pass) {
        for (int i = 0; i < config->bNumInterfaces && found.number < 0; ++i) {
            const libusb_interface& iface = config->interface[i];
            if (iface.num_altsetting < 1) continue;
            const libusb_interface_descriptor& alt = iface.altsetting[0];
            if (pass == 0 && alt.bInterfaceClass != kPrinterClass) continue;
            PrinterInterface candidate;
            candidate.number = alt.bInterfaceNumber;
            for (int e = 0; e < alt.bNumEndpoints; ++e) {
                const libusb_endpoint_descriptor& ep = alt.endpoint[e];
                if ((ep.bmAttributes & 0x03) != LIBUSB_TRANSFER_TYPE_BULK) continue;
                if (ep.bEndpointAddress & LIBUSB_ENDPOINT_IN) {
                    if (candidate.inEndpoint < 0) {
                        candidate.inEndpoint = ep.bEndpointAddress;
                        // The low 11 bits are the packet size, so 0x0200 gives 512; a descriptor
                        // that says 0 yields 1.
                        candidate.inPacketSize = std::max<int>(1, ep.wMaxPacketSize & 0x7FF);
                    }
                } else if (candidate.outEndpoint < 0) {
                    candidate.outEndpoint = ep.bEndpointAddress;
                }
            }
            // An interface without bulk endpoints is passed over, even one of the printer class.
            // One direction is enough; the other stays -1.
            if (candidate.inEndpoint >= 0 || candidate.outEndpoint >= 0) found = candidate;
        }
    }
    return found;
}

}  // namespace platform::linux_usb
