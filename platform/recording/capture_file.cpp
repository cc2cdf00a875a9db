/*
 * Writes USB events out as a classic pcap file, and turns the bytes of a capture back into events
 * through libpcap, loaded at run time. On the writing side CaptureWriter needs Start first, for
 * the file header, then one Write per event; Close gives the file up, and later writes are
 * refused. On the reading side ReadCapture resolves the libpcap functions, opens the bytes as a
 * stream, checks the link type and decodes record after record. It stops at the first record that
 * fails, and then returns the error without the events decoded so far.
 */
#include "platform/recording/capture_file.h"

#include <cstdio>
#include <cstring>

#if defined(TESSIVON_HAVE_PCAP)
#include <dlfcn.h>
#include <pcap/pcap.h>
#endif

namespace platform::recording {

namespace {

using tessivon::Error;
using tessivon::ErrorKind;
using tessivon::Status;

constexpr std::uint32_t kPcapMagic = 0xA1B2C3D4;  // microsecond times
constexpr std::uint32_t kPcapMagicNano = 0xA1B23C4D;
// Reads the same with its bytes swapped, so one comparison covers pcapng files of either byte
// order.
constexpr std::uint32_t kPcapngMagic = 0x0A0D0D0A;  // the section header block's type
// Room for the largest record: a header and a 256 KiB transfer.
constexpr std::uint32_t kSnapLength = 256 * 1024 + 64;

// Reverses the four bytes: 0xA1B2C3D4 becomes 0xD4C3B2A1.
std::uint32_t Swapped(std::uint32_t value) {
    return (value >> 24) | ((value >> 8) & 0xFF00) | ((value << 8) & 0xFF0000) | (value << 24);
}

}  // namespace

bool LooksLikeCapture(const std::string& bytes) {
    if (bytes.size() < 4) return false;
    std::uint32_t first = 0;
    // Assembles the bytes as a little-endian number, last byte first: D4 C3 B2 A1 gives
    // 0xA1B2C3D4, while a big-endian file's A1 B2 C3 D4 gives the swapped value, which the loop
    // below accepts too. The cast to an unsigned byte keeps a negative char from filling the upper
    // bits.
    for (std::size_t i = 4; i > 0; --i) {
        first = (first << 8) | static_cast<std::uint8_t>(bytes[i - 1]);
    }
    for (const std::uint32_t magic : {kPcapMagic, kPcapMagicNano, kPcapngMagic}) {
        if (first == magic || first == Swapped(magic)) return true;
    }
    return false;
}

CaptureWriter::CaptureWriter(std::unique_ptr<IOutputFile> file, UsbLinkType type)
    : m_file(std::move(file)), m_type(type) {}

Status CaptureWriter::Start() {
    std::vector<std::uint8_t> header;
    // A reader learns the byte order of the headers from the magic, so the fields after it, and
    // the record headers in Write, have to be little-endian as well.
    PutLittleEndian(header, kPcapMagic, 4);
    PutLittleEndian(header, 2, 2);  // version 2.4
    PutLittleEndian(header, 4, 2);
    PutLittleEndian(header, 0, 4);  // times are UTC
    PutLittleEndian(header, 0, 4);
    PutLittleEndian(header, kSnapLength, 4);
    // The link type holds for the whole file, which is why Write encodes each event with the same
    // m_type.
    PutLittleEndian(header, static_cast<std::uint32_t>(m_type), 4);
    if (!m_file) return Error(ErrorKind::kFailed, "the capture is closed");
    Status written = m_file->Write(header.data(), header.size());
    if (written) written = m_file->Flush();
    return written.AddContext("writing the capture's header");
}

Status CaptureWriter::Write(const UsbEvent& event) {
    const std::vector<std::uint8_t> record = EncodeEvent(event, m_type);
    // A record without the bytes it names (a firmware piece kept as its
    // length) says so as pcap does: a packet captured shorter than it was.
    std::size_t original = record.size();
    // With a 64-byte record and 65536 bytes left out, the header says 64 captured of 65600. The
    // subtraction relies on data never being longer than length in a truncated event.
    if (event.truncated) original += event.length - event.data.size();
    std::vector<std::uint8_t> header;
    PutLittleEndian(header, event.timeUs / 1000000, 4);
    PutLittleEndian(header, event.timeUs % 1000000, 4);
    PutLittleEndian(header, record.size(), 4);
    PutLittleEndian(header, original, 4);
    if (!m_file) return Error(ErrorKind::kFailed, "the capture is closed");
    Status written = m_file->Write(header.data(), header.size());
    // Header and record are two writes. If the second fails, the file ends in a header without its
    // record, so a caller must not append after a failure; CaptureRecorder::Append stops there.
    if (written) written = m_file->Write(record.data(), record.size());
    if (written) written = m_file->Flush();
    return written.AddContext("writing to the capture");
}

Status CaptureWriter::Close() {
    // Closing twice is no error: the second call finds no file and reports success.
    if (!m_file) return Status();
    Status closed = m_file->Close();
    // The file is dropped even when closing it failed, so Start and Write report a closed capture
    // from here on.
    m_file.reset();
    return closed.AddContext("closing the capture");
}

#if defined(TESSIVON_HAVE_PCAP)

// Says what was built in, not what is installed: ReadCapture can still fail when the library does
// not load.
bool CanReadCaptures() { return true; }

// libpcap is opened when a capture is read, as libcups and libgcrypt are at
// their first use: it brings D-Bus, libsystemd and their compressors along,
// which every other run of the program would load for nothing.
struct Libpcap {
    // The pointer types come from the declarations in pcap.h, so a call through them is checked by
    // the compiler like a direct one.
    decltype(&pcap_fopen_offline_with_tstamp_precision) openStream = nullptr;
    decltype(&pcap_datalink) linkType = nullptr;
    decltype(&pcap_next_ex) next = nullptr;
    decltype(&pcap_geterr) lastError = nullptr;
    decltype(&pcap_close) close = nullptr;
};

constexpr char kLibpcapName[] = "libpcap.so.0.8";

template <typename Function>
bool Find(void* handle, Function& function, const char* name) {
    // dlsym returns an untyped address; the cast is right only if `name` is the function that the
    // pointer's type was taken from.
    function = reinterpret_cast<Function>(dlsym(handle, name));
    return function != nullptr;
}

tessivon::Result<Libpcap> OpenLibpcap() {
    // RTLD_NODELETE keeps the functions after the handle is closed below.
    void* handle = dlopen(kLibpcapName, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (handle == nullptr) {
        const char* reason = dlerror();
        return Error(ErrorKind::kFailed,
                     std::string(kLibpcapName) + " cannot be loaded" +
                         (reason != nullptr ? std::string(": ") + reason : std::string()));
    }
    Libpcap f;
    // The chain stops at the first function that is missing, so the later pointers may still be
    // null; they are not handed out in that case.
    const bool complete =
        Find(handle, f.openStream, "pcap_fopen_offline_with_tstamp_precision") &&
        Find(handle, f.linkType, "pcap_datalink") && Find(handle, f.next, "pcap_next_ex") &&
        Find(handle, f.lastError, "pcap_geterr") && Find(handle, f.close, "pcap_close");
    dlclose(handle);
    if (!complete) {
        return Error(ErrorKind::kFailed,
                     std::string(kLibpcapName) + " lacks a function this program calls");
    }
    return f;
}

tessivon::Result<Capture> ReadCapture(const std::string& bytes) {
    // Refused before libpcap is loaded, since a stream over no bytes would have nothing to open.
    if (bytes.empty()) return Error(ErrorKind::kRefused, "the capture is empty");
    tessivon::Result<Libpcap> opened = OpenLibpcap();
    if (!opened) {
        tessivon::Error error = opened.GetError();
        return error.AddContext("a capture cannot be read");
    }
    const Libpcap& pcap = opened.Value();
    // libpcap reads from a stream: the bytes in memory become one.
    std::FILE* stream = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
    if (stream == nullptr) return Error(ErrorKind::kFailed, "cannot read the capture from memory");
    char problem[PCAP_ERRBUF_SIZE] = {};
    // Asks for microseconds whatever the file holds, so that tv_usec below has one meaning for
    // nanosecond captures too.
    pcap_t* capture = pcap.openStream(stream, PCAP_TSTAMP_PRECISION_MICRO, problem);
    if (capture == nullptr) {
        // The stream passes to libpcap only when the open succeeds; after a failure it is still
        // ours to close.
        std::fclose(stream);
        return Error(ErrorKind::kRefused, std::string("not a capture libpcap reads: ") + problem);
    }
    Capture result;
    const int linkType = pcap.linkType(capture);
    if (linkType != static_cast<int>(UsbLinkType::kLinuxUsbmon) &&
        linkType != static_cast<int>(UsbLinkType::kLinuxUsbmonMapped) &&
        linkType != static_cast<int>(UsbLinkType::kUsbPcap)) {
        pcap.close(capture);
        return Error(ErrorKind::kRefused, "the capture holds no USB traffic (link type " +
                                              std::to_string(linkType) +
                                              "; USB is 189, 220 or 249)");
    }
    result.type = static_cast<UsbLinkType>(linkType);
    std::size_t number = 0;
    for (;;) {
        pcap_pkthdr* header = nullptr;
        const u_char* data = nullptr;
        const int got = pcap.next(capture, &header, &data);
        // At the end of a file pcap_next_ex returns this code rather than 0, so it is the one
        // regular way out of the loop.
        if (got == PCAP_ERROR_BREAK) break;
        if (got != 1) {
            const std::string why = pcap.lastError(capture);
            pcap.close(capture);
            // The count goes up only after a successful read, hence the + 1: if the third record
            // fails, two were counted and the message says 3.
            return Error(ErrorKind::kRefused, "record " + std::to_string(number + 1) +
                                                  " of the capture cannot be read: " + why);
        }
        ++number;
        // Seconds are widened before the multiplication so that it is done in 64 bits: 3 s and
        // 250000 us give 3250000.
        const std::uint64_t timeUs = static_cast<std::uint64_t>(header->ts.tv_sec) * 1000000 +
                                     static_cast<std::uint64_t>(header->ts.tv_usec);
        std::string why;
        // `data` points into libpcap's own buffer, which the next read may overwrite, so the event
        // is decoded before the loop goes on. The length is caplen, the bytes present, not the
        // packet's original length.
        std::optional<UsbEvent> event = DecodeEvent(data, header->caplen, timeUs, result.type, why);
        if (!event) {
            pcap.close(capture);
            return Error(ErrorKind::kRefused,
                         "record " + std::to_string(number) + " of the capture: " + why);
        }
        result.events.push_back(std::move(*event));
    }
    pcap.close(capture);  // closes the stream too
    return result;
}

#else

bool CanReadCaptures() { return false; }

// Fails with kFailed, not kRefused: the build is the reason, not the capture.
tessivon::Result<Capture> ReadCapture(const std::string&) {
    return Error(ErrorKind::kFailed, "this build cannot read captures (it has no libpcap)");
}

#endif

}  // namespace platform::recording
