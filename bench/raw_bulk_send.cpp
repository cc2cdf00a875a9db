// What the bus itself gives: sends a number of bytes to the first card
// printer on USB as bulk OUT transfers of 1024 bytes through plain libusb,
// either one at a time or with several in flight, and prints the time it
// took. The real-kernel benchmark runs it beside the updater on the same
// guest, so the updater's transfer is measured against the bus's own speed.
//
// Usage: tessivon_raw_bulk_send BYTES IN_FLIGHT
// Prints: "raw IN_FLIGHT in flight: BYTES bytes in MS ms"
#include <libusb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/printer_directory.h"

namespace {

constexpr int kPieceSize = 1024;

struct Stream {
    long long bytesLeft = 0;  // not yet submitted
    int inFlight = 0;
    bool failed = false;
};

void Completed(libusb_transfer* transfer) {
    auto* stream = static_cast<Stream*>(transfer->user_data);
    --stream->inFlight;
    if (transfer->status != LIBUSB_TRANSFER_COMPLETED ||
        transfer->actual_length != transfer->length) {
        stream->failed = true;
        return;
    }
    if (stream->bytesLeft <= 0 || stream->failed) return;
    transfer->length =
        static_cast<int>(stream->bytesLeft < kPieceSize ? stream->bytesLeft : kPieceSize);
    stream->bytesLeft -= transfer->length;
    if (libusb_submit_transfer(transfer) == 0) {
        ++stream->inFlight;
    } else {
        stream->failed = true;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s BYTES IN_FLIGHT\n", argv[0]);
        return 2;
    }
    const long long total = std::atoll(argv[1]);
    const int inFlight = std::atoi(argv[2]);
    if (total <= 0 || inFlight <= 0) return 2;

    libusb_context* context = nullptr;
    if (libusb_init(&context) != 0) return 1;
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context, &list);
    libusb_device_handle* handle = nullptr;
    for (ssize_t i = 0; i < count && handle == nullptr; ++i) {
        libusb_device_descriptor descriptor;
        if (libusb_get_device_descriptor(list[i], &descriptor) == 0 &&
            descriptor.idVendor == platform::kPrinterVendorId) {
            libusb_open(list[i], &handle);
        }
    }
    libusb_free_device_list(list, 1);
    if (handle == nullptr) {
        std::fprintf(stderr, "no printer\n");
        return 1;
    }
    libusb_set_auto_detach_kernel_driver(handle, 1);
    if (libusb_claim_interface(handle, 0) != 0) {
        std::fprintf(stderr, "cannot claim the printer\n");
        return 1;
    }
    constexpr unsigned char kOutEndpoint = 0x01;
    std::vector<unsigned char> data(kPieceSize, 0x5A);

    const auto start = std::chrono::steady_clock::now();
    bool ok = true;
    if (inFlight == 1) {
        for (long long left = total; left > 0 && ok;) {
            const int piece = static_cast<int>(left < kPieceSize ? left : kPieceSize);
            int sent = 0;
            ok = libusb_bulk_transfer(handle, kOutEndpoint, data.data(), piece, &sent,
                                      platform::kTransferTimeoutMs) == 0 &&
                 sent == piece;
            left -= piece;
        }
    } else {
        Stream stream;
        stream.bytesLeft = total;
        std::vector<libusb_transfer*> transfers;
        for (int i = 0; i < inFlight && stream.bytesLeft > 0; ++i) {
            libusb_transfer* transfer = libusb_alloc_transfer(0);
            const int piece =
                static_cast<int>(stream.bytesLeft < kPieceSize ? stream.bytesLeft : kPieceSize);
            libusb_fill_bulk_transfer(transfer, handle, kOutEndpoint, data.data(), piece, Completed,
                                      &stream, platform::kTransferTimeoutMs);
            stream.bytesLeft -= piece;
            if (libusb_submit_transfer(transfer) == 0) ++stream.inFlight;
            transfers.push_back(transfer);
        }
        while (stream.inFlight > 0) libusb_handle_events(context);
        ok = !stream.failed;
        for (libusb_transfer* transfer : transfers) libusb_free_transfer(transfer);
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - start)
                             .count();
    libusb_release_interface(handle, 0);
    libusb_close(handle);
    libusb_exit(context);
    if (!ok) {
        std::fprintf(stderr, "a transfer failed\n");
        return 1;
    }
    std::printf("raw %d in flight: %lld bytes in %lld ms\n", inFlight, total,
                static_cast<long long>(elapsed));
    return 0;
}
