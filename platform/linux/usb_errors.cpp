/*
 * Maps libusb's two sets of results onto one: TransferResult turns a transfer's status into a
 * libusb error code, and KindOf turns such a code into the program's error kind.
 */
#include "platform/linux/usb_errors.h"

namespace platform::linux_usb {

ErrorKind KindOf(int libusbError) {
    switch (libusbError) {
        case LIBUSB_ERROR_NO_DEVICE:
            return ErrorKind::kGone;
        case LIBUSB_ERROR_TIMEOUT:
            return ErrorKind::kTimedOut;
        case LIBUSB_ERROR_ACCESS:
            return ErrorKind::kDenied;
        case LIBUSB_ERROR_BUSY:
            return ErrorKind::kBusy;
        // Codes without a case of their own end up here, so a stalled transfer (LIBUSB_ERROR_PIPE)
        // is reported as kFailed.
        default:
            return ErrorKind::kFailed;
    }
}

Error UsbError(int libusbError, const std::string& doing) {
    return Error(KindOf(libusbError), doing + ": " + libusb_error_name(libusbError));
}

int TransferResult(const libusb_transfer& transfer) {
    switch (transfer.status) {
        case LIBUSB_TRANSFER_COMPLETED:
            return 0;
        case LIBUSB_TRANSFER_TIMED_OUT:
            return LIBUSB_ERROR_TIMEOUT;
        case LIBUSB_TRANSFER_STALL:
            return LIBUSB_ERROR_PIPE;
        case LIBUSB_TRANSFER_OVERFLOW:
            return LIBUSB_ERROR_OVERFLOW;
        case LIBUSB_TRANSFER_NO_DEVICE:
            return LIBUSB_ERROR_NO_DEVICE;
        // Covers cancelled transfers as well as plain errors.
        default:
            return LIBUSB_ERROR_IO;
    }
}

}  // namespace platform::linux_usb
