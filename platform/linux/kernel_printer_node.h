// The kernel printer driver's side of a printer: whether another program
// prints through its device node.
#pragma once

#include <libusb.h>

namespace platform::linux_usb {

// Whether a program has the kernel printer driver's device node of the
// interface open. The driver lets one program at a time open its node
// (/dev/usb/lpN) and refuses the next with EBUSY, so an open of our own is
// the kernel's own answer. Detaching the driver from under that program
// would cut its print job and leave the printer to two masters. When the
// node cannot be opened for another reason (no permission), nobody is known
// to hold it.
bool KernelPrinterNodeBusy(libusb_device* device, libusb_device_handle* handle, int interface);

}  // namespace platform::linux_usb
