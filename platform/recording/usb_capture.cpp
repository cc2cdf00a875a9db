/*
 * Turns a UsbEvent into the bytes of one capture record and back, in usbmon's layout or USBPcap's,
 * and translates between Linux status numbers, USBD codes and the program's ErrorKind. EncodeEvent
 * and DecodeEvent choose the layout by link type; the functions behind them handle the header
 * field by field in little-endian order, whatever the machine's own. A UsbEvent holds the Linux
 * status, so only the USBPcap side converts it to and from USBD codes. Decoding compares sizes
 * with the captured length before it reads, and a record it cannot use gives no event and a reason
 * in `problem`. No state is kept between records.
 */
#include "platform/recording/usb_capture.h"

#include <cstring>

namespace platform::recording {

namespace {

using tessivon::ErrorKind;

// usbmon's two layouts agree in these first 48 bytes, and DecodeUsbmon reads no header field
// beyond them. The mapped one adds 16 bytes, so the size passed to the decoder settles the least
// length and where the data begins.
constexpr std::size_t kUsbmonHeader = 48;
constexpr std::size_t kUsbmonMappedHeader = 64;
constexpr std::size_t kUsbPcapHeader = 27;  // one byte more for a control transfer's stage

// USBPcap's completion flag in its `info` byte: the IRP travels back up.
constexpr std::uint8_t kUsbPcapFromDevice = 0x01;
// USBPcap's stages of a control transfer.
constexpr std::uint8_t kStageSetup = 0;
constexpr std::uint8_t kStageData = 1;
constexpr std::uint8_t kStageStatus = 2;
// The URB functions USBPcap names the transfers with.
constexpr std::uint16_t kUrbControl = 0x0008;
constexpr std::uint16_t kUrbBulk = 0x0009;

// USBD status codes of Windows' USB stack.
constexpr std::uint32_t kUsbdSuccess = 0;
constexpr std::uint32_t kUsbdStall = 0xC0000004;
constexpr std::uint32_t kUsbdNotResponding = 0xC0000005;
constexpr std::uint32_t kUsbdTransactionError = 0xC0000011;
constexpr std::uint32_t kUsbdTimeout = 0xC0006000;
constexpr std::uint32_t kUsbdDeviceGone = 0xC0007000;
constexpr std::uint32_t kUsbdCanceled = 0xC0010000;
constexpr std::int32_t kStatusStall = -32;  // EPIPE

// Reads from the last byte down, so the first ends up lowest: 34 12 gives 0x1234. The caller has
// to know that the bytes are there, and more than 8 do not fit the result.
std::uint64_t Get(const std::uint8_t* at, std::size_t bytes) {
    std::uint64_t value = 0;
    for (std::size_t i = bytes; i > 0; --i) value = (value << 8) | at[i - 1];
    return value;
}

// Several statuses share a code, so the way back is not exact: kStatusShutdown returns from
// StatusOfUsbd as kStatusNoDevice. A pending submission counts as success, and a status without a
// case comes back as kStatusIo.
std::uint32_t UsbdOfStatus(std::int32_t status) {
    switch (status) {
        case 0:
        case kStatusPending:
            return kUsbdSuccess;
        case kStatusUnlinked:
        case kStatusReset:
            return kUsbdCanceled;
        case kStatusTimedOut:
            return kUsbdTimeout;
        case kStatusNoDevice:
        case kStatusShutdown:
            return kUsbdDeviceGone;
        case kStatusProtocol:
            return kUsbdNotResponding;
        case kStatusStall:
            return kUsbdStall;
        default:
            return kUsbdTransactionError;
    }
}

// A cancelled transfer becomes kStatusReset, which KindOfStatus counts as a timeout, the same as
// kStatusUnlinked.
std::int32_t StatusOfUsbd(std::uint32_t usbd) {
    switch (usbd) {
        case kUsbdSuccess:
            return 0;
        case kUsbdCanceled:
            return kStatusReset;
        case kUsbdTimeout:
            return kStatusTimedOut;
        case kUsbdDeviceGone:
            return kStatusNoDevice;
        case kUsbdNotResponding:
            return kStatusProtocol;
        case kUsbdStall:
            return kStatusStall;
        default:
            return kStatusIo;
    }
}

// Written data travels with the submission, read data with the completion. So it is true for an
// OUT submission (false == false) and an IN completion (true == true), and false for the other
// two.
bool CarriesData(const UsbEvent& event) { return event.In() == event.completion; }

// Writes the mapped layout's 64 header bytes, then the data. The order of the calls is the layout:
// DecodeUsbmon finds fields by fixed offsets, such as the status at 28 and the setup bytes at 40,
// so a field added, dropped or resized here shifts those after it.
std::vector<std::uint8_t> EncodeUsbmon(const UsbEvent& event) {
    std::vector<std::uint8_t> out;
    out.reserve(kUsbmonMappedHeader + event.data.size());
    PutLittleEndian(out, event.transferId, 8);
    out.push_back(event.completion ? 'C' : 'S');
    out.push_back(static_cast<std::uint8_t>(event.type));
    out.push_back(event.endpoint);
    out.push_back(static_cast<std::uint8_t>(event.device));
    PutLittleEndian(out, event.bus, 2);
    // 0 says that the setup bytes further down are real; with '-' they are eight zeros that the
    // decoder passes over.
    out.push_back(event.setup ? 0 : '-');
    // 0: data follows; otherwise why none does, as usbmon says it.
    out.push_back(!event.data.empty() || event.truncated ? 0 : (event.In() ? '<' : '>'));
    // 1500000 us become 1 s and 500000 us, which the decoder joins again.
    PutLittleEndian(out, event.timeUs / 1000000, 8);
    PutLittleEndian(out, event.timeUs % 1000000, 4);
    PutLittleEndian(out, static_cast<std::uint32_t>(event.status), 4);
    // The transfer's length, then the number of bytes stored. Where the event carries data, the
    // gap shows a record cut short: 512 and 100 mean that 412 bytes were not kept.
    PutLittleEndian(out, event.length, 4);
    PutLittleEndian(out, event.data.size(), 4);
    if (event.setup) {
        out.insert(out.end(), event.setup->begin(), event.setup->end());
    } else {
        PutLittleEndian(out, 0, 8);
    }
    PutLittleEndian(out, 0, 4);  // interval
    PutLittleEndian(out, 0, 4);  // start frame
    PutLittleEndian(out, 0, 4);  // transfer flags
    PutLittleEndian(out, 0, 4);  // isochronous descriptors
    out.insert(out.end(), event.data.begin(), event.data.end());
    return out;
}

void PutUsbPcapHeader(std::vector<std::uint8_t>& out, const UsbEvent& event, bool fromDevice,
                      std::uint32_t dataLength, std::optional<std::uint8_t> stage) {
    // The fields below add up to 27 bytes, and a stage makes 28. This first field has to give the
    // true size, since DecodeUsbPcap takes the start of the data from it.
    PutLittleEndian(out, stage ? kUsbPcapHeader + 1 : kUsbPcapHeader, 2);
    PutLittleEndian(out, event.transferId, 8);
    PutLittleEndian(out, UsbdOfStatus(event.status), 4);
    PutLittleEndian(out, event.type == TransferType::kControl ? kUrbControl : kUrbBulk, 2);
    out.push_back(fromDevice ? kUsbPcapFromDevice : 0);
    PutLittleEndian(out, event.bus, 2);
    PutLittleEndian(out, event.device, 2);
    out.push_back(event.endpoint);
    out.push_back(static_cast<std::uint8_t>(event.type));
    PutLittleEndian(out, dataLength, 4);
    if (stage) out.push_back(*stage);
}

// USBPcap has no record of a submission's length without its data, nor of a
// completion's length beside its data: a record's data length is what the
// packet carried. A control transfer's request is its own record (the
// setup stage), its data another.
std::vector<std::uint8_t> EncodeUsbPcap(const UsbEvent& event) {
    std::vector<std::uint8_t> out;
    if (event.type == TransferType::kControl) {
        if (event.setup) {
            // The request travels to the device, hence false; with its stage byte the record is 28
            // + 8 = 36 bytes long.
            PutUsbPcapHeader(out, event, false, 8, kStageSetup);
            out.insert(out.end(), event.setup->begin(), event.setup->end());
            return out;
        }
        // A completion without data is the status stage; a completion with data, or a submission
        // that is not the request, is the data stage.
        const std::uint8_t stage =
            event.completion && event.data.empty() ? kStageStatus : kStageData;
        PutUsbPcapHeader(out, event, event.completion,
                         static_cast<std::uint32_t>(event.data.size()), stage);
    } else {
        // Where the event carries data, its full length is stated even if fewer bytes were kept,
        // so the decoder can tell that some are missing. Otherwise the length is that of the bytes
        // present, and the room a read asked for is not recorded.
        const std::uint32_t length =
            CarriesData(event) ? event.length : static_cast<std::uint32_t>(event.data.size());
        PutUsbPcapHeader(out, event, event.completion, length, std::nullopt);
    }
    out.insert(out.end(), event.data.begin(), event.data.end());
    return out;
}

std::optional<UsbEvent> DecodeUsbmon(const std::uint8_t* record, std::size_t captured,
                                     std::size_t header, std::uint64_t timeUs,
                                     std::string& problem) {
    if (captured < header) {
        problem = "a usbmon record shorter than its header";
        return std::nullopt;
    }
    UsbEvent event;
    event.transferId = Get(record, 8);
    const std::uint8_t kind = record[8];
    if (kind != 'S' && kind != 'C' && kind != 'E') {
        problem = "a usbmon record of unknown event type";
        return std::nullopt;
    }
    // 'E' is usbmon's mark for a submission that failed; it counts as a completion because no
    // other will follow.
    event.completion = kind != 'S';
    // The mask leaves 0 to 3, the four USB transfer types, which usbmon and USBPcap number alike.
    event.type = static_cast<TransferType>(record[9] & 3);
    event.endpoint = record[10];
    event.device = record[11];
    event.bus = static_cast<std::uint16_t>(Get(record + 12, 2));
    // Below 2^40 seconds the product with 1000000 stays under 2^60, so it cannot overflow 64 bits.
    // A record outside the limits gets the caller's timeUs.
    const std::uint64_t seconds = Get(record + 16, 8);
    const std::uint64_t micros = Get(record + 24, 4);
    // The record's own time is the kernel's; the pcap header's is the same
    // moment as the capture library saw it. Taken from the record when sane.
    event.timeUs = micros < 1000000 && seconds < (1ull << 40) ? seconds * 1000000 + micros : timeUs;
    event.status = static_cast<std::int32_t>(Get(record + 28, 4));
    // Keeps a failed submission from reading as a success when the record gives no error number.
    if (kind == 'E' && event.status == 0) event.status = kStatusIo;
    event.length = static_cast<std::uint32_t>(Get(record + 32, 4));
    const std::uint64_t stored = Get(record + 36, 4);
    if (record[14] == 0) {
        std::array<std::uint8_t, 8> setup{};
        std::memcpy(setup.data(), record + 40, 8);
        event.setup = setup;
    }
    const std::size_t available = captured - header;
    // The stored length comes from the record and may exceed what was captured, so the smaller one
    // counts. It also settles a length that includes the header: 74 stored with 10 bytes after a
    // 64-byte header gives 10.
    const std::size_t taken = static_cast<std::size_t>(stored < available ? stored : available);
    // 0 says data follows; QEMU's captures say so with '=', as usbmon's
    // text does (and count the header in the stored length).
    if (record[15] == 0 || record[15] == '=') {
        event.data.assign(record + header, record + header + taken);
    }
    // Only the direction that carries data can be cut short. A read's submission has a length, the
    // room offered, but properly no data, and is not marked.
    event.truncated = CarriesData(event) && event.data.size() < event.length;
    return event;
}

std::optional<UsbEvent> DecodeUsbPcap(const std::uint8_t* record, std::size_t captured,
                                      std::uint64_t timeUs, std::string& problem) {
    if (captured < kUsbPcapHeader) {
        problem = "a USBPcap record shorter than its header";
        return std::nullopt;
    }
    // The header states its own size, 27 or more. It must also lie within the captured bytes, or
    // the subtraction for `available` would wrap around.
    const std::size_t header = static_cast<std::size_t>(Get(record, 2));
    if (header < kUsbPcapHeader || header > captured) {
        problem = "a USBPcap record whose header length is out of range";
        return std::nullopt;
    }
    UsbEvent event;
    event.timeUs = timeUs;
    event.transferId = Get(record + 2, 8);
    event.status = StatusOfUsbd(static_cast<std::uint32_t>(Get(record + 10, 4)));
    event.completion = (record[16] & kUsbPcapFromDevice) != 0;
    event.bus = static_cast<std::uint16_t>(Get(record + 17, 2));
    event.device = static_cast<std::uint16_t>(Get(record + 19, 2));
    event.endpoint = record[21];
    event.type = static_cast<TransferType>(record[22] & 3);
    const std::uint64_t dataLength = Get(record + 23, 4);
    const std::size_t available = captured - header;
    const std::size_t taken =
        static_cast<std::size_t>(dataLength < available ? dataLength : available);
    event.data.assign(record + header, record + header + taken);
    event.length = static_cast<std::uint32_t>(dataLength);
    // The stage byte exists only in a header longer than 27 bytes; without that test the first
    // data byte could be taken for it.
    if (event.type == TransferType::kControl && header > kUsbPcapHeader &&
        record[kUsbPcapHeader] == kStageSetup) {
        if (event.data.size() < 8) {
            problem = "a USBPcap setup record without its request";
            return std::nullopt;
        }
        std::array<std::uint8_t, 8> setup{};
        std::memcpy(setup.data(), event.data.data(), 8);
        event.setup = setup;
        event.data.clear();
        // Bytes 6 and 7 of a setup request are its wLength, the size of the data stage: 12 00
        // gives 18. The 8 bytes of the request itself are not the transfer's length.
        event.length = static_cast<std::uint32_t>(Get(setup.data() + 6, 2));
    }
    // USBPcap does not say in a write's completion how much was taken, so the length is marked as
    // the submitted one and a 0 is not mistaken for nothing written.
    if (event.completion && !event.In() && event.type == TransferType::kBulk) {
        event.length = UsbEvent::kAsSubmitted;
    }
    event.truncated = event.data.size() < dataLength;
    return event;
}

}  // namespace

// Lowest byte first: 0x1234 in 2 bytes gives 34 12. Higher bits that do not fit are dropped, and
// `bytes` may be at most 8, the width of the value.
void PutLittleEndian(std::vector<std::uint8_t>& out, std::uint64_t value, std::size_t bytes) {
    for (std::size_t i = 0; i < bytes; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

// KindOfStatus turns each of these back into the same kind. Through USBPcap busy, denied and
// refused are lost, because UsbdOfStatus has no case for them and they return as kFailed.
std::int32_t StatusOfKind(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::kGone:
            return kStatusNoDevice;
        case ErrorKind::kTimedOut:
            return kStatusTimedOut;
        case ErrorKind::kBusy:
            return kStatusBusy;
        case ErrorKind::kDenied:
            return kStatusAccess;
        case ErrorKind::kRefused:
            return kStatusPermission;
        case ErrorKind::kFailed:
            break;
    }
    return kStatusIo;
}

// Meant for a transfer that failed: 0 has no case and would give kFailed. A protocol error counts
// as gone, as Linux reports one when a device stops answering.
ErrorKind KindOfStatus(std::int32_t status) {
    switch (status) {
        case kStatusUnlinked:
        case kStatusReset:
        case kStatusTimedOut:
            return ErrorKind::kTimedOut;
        case kStatusNoDevice:
        case kStatusShutdown:
        case kStatusProtocol:
            return ErrorKind::kGone;
        case kStatusBusy:
            return ErrorKind::kBusy;
        case kStatusAccess:
            return ErrorKind::kDenied;
        case kStatusPermission:
            return ErrorKind::kRefused;
        default:
            return ErrorKind::kFailed;
    }
}

// A USBPcap record has no field for the time, so the caller has to keep event.timeUs beside the
// bytes and pass it to DecodeEvent again.
std::vector<std::uint8_t> EncodeEvent(const UsbEvent& event, UsbLinkType type) {
    return type == UsbLinkType::kUsbPcap ? EncodeUsbPcap(event) : EncodeUsbmon(event);
}

// `problem` is set whenever no event is returned and left untouched otherwise, so the result has
// to be tested, not the text.
std::optional<UsbEvent> DecodeEvent(const std::uint8_t* record, std::size_t capturedLength,
                                    std::uint64_t timeUs, UsbLinkType type, std::string& problem) {
    switch (type) {
        case UsbLinkType::kLinuxUsbmon:
            return DecodeUsbmon(record, capturedLength, kUsbmonHeader, timeUs, problem);
        case UsbLinkType::kLinuxUsbmonMapped:
            return DecodeUsbmon(record, capturedLength, kUsbmonMappedHeader, timeUs, problem);
        case UsbLinkType::kUsbPcap:
            return DecodeUsbPcap(record, capturedLength, timeUs, problem);
    }
    // Reached only by a value outside the three cases, such as a link type number cast from a
    // file.
    problem = "a link type that is not USB";
    return std::nullopt;
}

}  // namespace platform::recording
