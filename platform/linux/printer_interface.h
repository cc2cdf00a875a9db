// Where a printer's pipes are: its printer interface and that interface's
// bulk endpoints, read from the device's configuration descriptor.
#pragma once

#include <libusb.h>

namespace platform::linux_usb {

// The bulk endpoints of the printer interface: the first interface of the
// printer class, or else the first interface with a bulk endpoint. Numbers
// are -1 where there is none.
struct PrinterInterface {
    int number = -1;
    int outEndpoint = -1;
    int inEndpoint = -1;
    int inPacketSize = 64;
};

// From the active configuration, or the first when none is active; nothing
// found when neither can be read.
PrinterInterface FindPrinterInterface(libusb_device* device);

}  // namespace platform::linux_usb
