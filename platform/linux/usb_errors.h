// libusb's results turned into the program's error kinds: the one place the
// Linux back end decides what a libusb failure means for the callers above.
#pragma once

#include <libusb.h>

#include <string>

#include "common/error.h"

namespace platform::linux_usb {

using tessivon::Error;
using tessivon::ErrorKind;

// The kind of a libusb error code.
ErrorKind KindOf(int libusbError);

// `doing` with libusb's name of the error: "writing to the printer: LIBUSB_ERROR_IO".
Error UsbError(int libusbError, const std::string& doing);

// The result libusb_bulk_transfer gives for a transfer's end.
int TransferResult(const libusb_transfer& transfer);

}  // namespace platform::linux_usb
