// A card printer on a real (virtual) USB bus: the peer of QEMU's usb-redir
// device. QEMU hands the guest kernel a high-speed device of the printers'
// vendor; every transfer the guest makes arrives here over a unix socket and
// is answered by the simulated printer, the same printer model the unit
// tests and --simulate use, so that the bytes the guest's updater sends are
// judged exactly as everywhere else.
//
// Usage: tessivon_usbredir_printer --socket PATH --simulation FILE
//            [--attach-when FILE] [--stall-out] [--split-answers N]
//            [--log FILE]
//   --socket         QEMU's chardev socket (QEMU listens; waits until it exists)
//   --simulation     a --simulate file with exactly one printer; its "capture"
//                    receives every byte the printer takes
//   --attach-when    plug the printer in only once FILE exists (hotplug)
//   --stall-out      the OUT endpoint stalls every transfer
//   --split-answers  an IN transfer returns at most N bytes of an answer
//   --log            one line per event (connects, commands, faults)
// A printer whose simulation ends in a disconnect ends this process: the
// socket closes and the guest sees the device go away.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <usbredirparser.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/sim/sim_config.h"
#include "platform/sim/sim_machine.h"

namespace {

using platform::sim::SimPrinter;

// Plays the device side of the usbredir protocol: the usbredirparser library turns the bytes from
// a unix socket into callbacks, and RedirPrinter answers them as a USB printer would. main builds
// the simulated machine, picks its printer, then calls Connect and after it Run, which loops until
// the socket closes or the printer goes. Control requests are answered from fixed tables, OUT data
// goes to the SimPrinter, and IN transfers wait in m_pendingIn until the printer has an answer. It
// is all done on one thread; replies collect in the parser until Flush writes them.
constexpr std::uint16_t kMaxPacket = 512;  // high-speed bulk
constexpr std::uint8_t kOutEndpoint = 0x01;
// Bit 7 of an endpoint address gives the direction: set means device to host, so this is IN
// endpoint 2 and the one above is OUT endpoint 1.
constexpr std::uint8_t kInEndpoint = 0x82;
constexpr char kDeviceId[] = "MFG:Tessivon;MDL:Card Printer;CMD:TCP;CLS:PRINTER;";

struct Options {
    std::string socketPath;
    std::string simulationPath;
    std::string attachWhen;
    std::string logPath;
    bool stallOut = false;
    // 0 means no limit, so an answer fills as much of the transfer as it can.
    std::size_t splitAnswers = 0;
};

// An IN transfer the guest has started and that has no answer yet. Its header is kept because the
// reply is the same header with status and length filled in.
struct PendingIn {
    std::uint64_t id;
    usb_redir_bulk_packet_header header;
    std::uint32_t length;
};

// Holds the connection and the state of the one device on it. The callbacks run inside
// usbredirparser_do_read, so they only queue replies and set flags, and the loop in Run acts on
// those.
class RedirPrinter {
public:
    RedirPrinter(const Options& options, SimPrinter& printer)
        : m_options(options), m_printer(printer) {
        // Appending keeps the events of earlier runs. Without a path the stream stays closed and
        // Log does nothing.
        if (!options.logPath.empty()) m_log.open(options.logPath, std::ios::app);
        m_serial = std::string(printer.Config().serial.begin(), printer.Config().serial.end());
    }

    // Either part may be missing: the parser exists only once Run has begun, and the socket is -1
    // when Connect gave up.
    ~RedirPrinter() {
        if (m_parser) usbredirparser_destroy(m_parser);
        if (m_socket >= 0) close(m_socket);
    }

    // Tries every 100 ms for up to 60 seconds, because the listening side may not have created the
    // socket yet. Each try takes a new socket, since the state of one whose connect failed is
    // unspecified.
    bool Connect() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            m_socket = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            // The address was zeroed, so copying at most one byte less than the field holds leaves
            // the terminating zero in place.
            std::strncpy(address.sun_path, m_options.socketPath.c_str(),
                         sizeof address.sun_path - 1);
            if (connect(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                // The parser reads until a read would block.
                fcntl(m_socket, F_SETFL, fcntl(m_socket, F_GETFL) | O_NONBLOCK);
                Log("connected");
                return true;
            }
            close(m_socket);
            // Marks the descriptor as closed, so that the destructor does not close the same
            // number a second time.
            m_socket = -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    // Needs a successful Connect first. Returns 0 when the peer closes or the printer is
    // unplugged, and 1 when poll itself fails.
    int Run() {
        m_parser = usbredirparser_create();
        // The library hands priv to each callback as its first argument. The lambdas capture
        // nothing, as they must convert to C function pointers, and get back to the object through
        // Self.
        m_parser->priv = this;
        m_parser->log_func = [](void* self, int level, const char* message) {
            // Lower levels are more severe, so this logs warnings and errors and drops the
            // chatter.
            if (level <= usbredirparser_warning) Self(self).Log(std::string("parser: ") + message);
        };
        m_parser->read_func = [](void* self, std::uint8_t* data, int count) {
            const ssize_t got = read(Self(self).m_socket, data, static_cast<std::size_t>(count));
            // read returns 0 at the end of the stream, but to the parser 0 means that nothing is
            // there right now. The flag keeps the two apart for the main loop.
            if (got == 0) Self(self).m_peerGone = true;
            return got < 0 ? (errno == EAGAIN ? 0 : -1) : static_cast<int>(got);
        };
        m_parser->write_func = [](void* self, std::uint8_t* data, int count) {
            const ssize_t put = write(Self(self).m_socket, data, static_cast<std::size_t>(count));
            // A full socket counts as 0 bytes written, not as an error. The parser keeps what was
            // not taken and offers it again on the next write.
            return put < 0 ? (errno == EAGAIN ? 0 : -1) : static_cast<int>(put);
        };
        // The parser takes the peer's capabilities in only after this call
        // returns, so the device is announced from the main loop.
        m_parser->hello_func = [](void* self, usb_redir_hello_header*) {
            Self(self).m_helloReceived = true;
        };
        m_parser->reset_func = [](void* self) { Self(self).Log("reset"); };
        m_parser->set_configuration_func = [](void* self, std::uint64_t id,
                                              usb_redir_set_configuration_header* header) {
            Self(self).ConfigurationStatus(id, header->configuration);
        };
        m_parser->get_configuration_func = [](void* self, std::uint64_t id) {
            // 1 is the number that the configuration descriptor below gives its only
            // configuration.
            Self(self).ConfigurationStatus(id, 1);
        };
        m_parser->set_alt_setting_func = [](void* self, std::uint64_t id,
                                            usb_redir_set_alt_setting_header* header) {
            Self(self).AltSettingStatus(id, header->interface);
        };
        m_parser->get_alt_setting_func = [](void* self, std::uint64_t id,
                                            usb_redir_get_alt_setting_header* header) {
            Self(self).AltSettingStatus(id, header->interface);
        };
        m_parser->control_packet_func =
            [](void* self, std::uint64_t id, usb_redir_control_packet_header* header,
               std::uint8_t* data, int length) { Self(self).OnControl(id, *header, data, length); };
        // Packet data belongs to the callback once it is called, so OnControl and OnBulk must each
        // release it with usbredirparser_free_packet_data on every path.
        m_parser->bulk_packet_func =
            [](void* self, std::uint64_t id, usb_redir_bulk_packet_header* header,
               std::uint8_t* data, int length) { Self(self).OnBulk(id, *header, data, length); };
        m_parser->cancel_data_packet_func = [](void* self, std::uint64_t id) {
            Self(self).OnCancel(id);
        };

        // A capability takes effect only when both sides announce it. The 32-bit bulk length is
        // what gives length_high its meaning in the bulk headers.
        std::uint32_t caps[USB_REDIR_CAPS_SIZE] = {};
        for (int cap : {usb_redir_cap_connect_device_version, usb_redir_cap_ep_info_max_packet_size,
                        usb_redir_cap_64bits_ids, usb_redir_cap_32bits_bulk_length}) {
            usbredirparser_caps_set_cap(caps, cap);
        }
        // The callbacks must be in place before this call. The flag says that this side holds the
        // device; the call also queues the hello, which the first Flush sends.
        usbredirparser_init(m_parser, "tessivon-printer", caps, USB_REDIR_CAPS_SIZE,
                            usbredirparser_fl_usb_host);

        for (;;) {
            if (m_helloReceived && !m_attached) {
                m_attached = true;
                Attach();
            }
            // Flushing comes before the unplug check so that the reply to the transfer that made
            // the printer vanish is still offered to the socket.
            Flush();
            if (m_unplug) {
                Log("unplugged");
                return 0;
            }
            // POLLOUT is asked for only while output waits. A socket is nearly always writable, so
            // asking every time would make poll return at once and the loop spin.
            const short events = static_cast<short>(
                POLLIN | (usbredirparser_has_data_to_write(m_parser) ? POLLOUT : 0));
            pollfd poller{m_socket, events, 0};
            // When a signal interrupts poll, revents keeps its initial 0 and the loop simply goes
            // round again.
            if (poll(&poller, 1, 1000) < 0 && errno != EINTR) return 1;
            // A hang-up or error goes through the read as well, so that data still in the socket
            // is handled before the end of the stream is noticed.
            if (poller.revents & (POLLIN | POLLHUP | POLLERR)) {
                if (usbredirparser_do_read(m_parser) == usbredirparser_read_io_error ||
                    m_peerGone) {
                    Log("peer closed");
                    return 0;
                }
            }
        }
    }

private:
    static RedirPrinter& Self(void* self) { return *static_cast<RedirPrinter*>(self); }

    void Log(const std::string& line) {
        // endl flushes each event, so another process can follow the log while this one runs.
        if (m_log.is_open()) m_log << line << std::endl;
    }

    void Flush() {
        // What a full socket does not take now goes out when poll says it
        // can.
        if (usbredirparser_has_data_to_write(m_parser)) usbredirparser_do_write(m_parser);
    }

    // The protocol wants the interface and endpoint information before the device connect message,
    // as the peer sets up the device from it. The values here must agree with those in Descriptor.
    void Attach() {
        if (!m_options.attachWhen.empty()) {
            // Hotplug: the printer is plugged in only when the guest asks.
            while (access(m_options.attachWhen.c_str(), F_OK) != 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        usb_redir_interface_info_header interfaces{};
        interfaces.interface_count = 1;
        interfaces.interface_class[0] = 7;  // printer
        interfaces.interface_subclass[0] = 1;
        interfaces.interface_protocol[0] = 2;  // bidirectional
        usbredirparser_send_interface_info(m_parser, &interfaces);

        usb_redir_ep_info_header endpoints{};
        // Zero is the code for a control endpoint, so zeroed entries would announce 32 of them.
        // Each slot is marked invalid first, then the four in use are filled in.
        std::memset(endpoints.type, usb_redir_type_invalid, sizeof endpoints.type);
        endpoints.type[0] = usb_redir_type_control;
        endpoints.type[16] = usb_redir_type_control;
        endpoints.max_packet_size[0] = endpoints.max_packet_size[16] = 64;
        const int out = EndpointIndex(kOutEndpoint), in = EndpointIndex(kInEndpoint);
        endpoints.type[out] = endpoints.type[in] = usb_redir_type_bulk;
        endpoints.max_packet_size[out] = endpoints.max_packet_size[in] = kMaxPacket;
        usbredirparser_send_ep_info(m_parser, &endpoints);

        usb_redir_device_connect_header device{};
        device.speed = usb_redir_speed_high;
        device.vendor_id = m_printer.Config().vendorId;
        device.product_id = m_printer.Config().productId;
        device.device_version_bcd = 0x0100;
        usbredirparser_send_device_connect(m_parser, &device);
        Log("attached");
    }

    static int EndpointIndex(std::uint8_t endpoint) {
        // The tables hold the 16 OUT endpoints first, then the 16 IN ones. 0x01 gives 1; for 0x82
        // the direction bit moves down to 0x10, which gives 18.
        return ((endpoint & 0x80) >> 3) | (endpoint & 0x0F);
    }

    void ConfigurationStatus(std::uint64_t id, std::uint8_t configuration) {
        usb_redir_configuration_status_header status{usb_redir_success, configuration};
        usbredirparser_send_configuration_status(m_parser, id, &status);
    }

    void AltSettingStatus(std::uint64_t id, std::uint8_t interface) {
        // The last field is the alternate setting: the interface has just setting 0, so that is
        // reported whatever was asked.
        usb_redir_alt_setting_status_header status{usb_redir_success, interface, 0};
        usbredirparser_send_alt_setting_status(m_parser, id, &status);
    }

    // Returns the whole descriptor, or an empty vector for one the device does not have. OnControl
    // cuts the first to the length asked for and turns the second into a stall.
    std::vector<std::uint8_t> Descriptor(std::uint8_t type, std::uint8_t index) const {
        switch (type) {
            case 1: {  // device
                const std::uint16_t vendor = m_printer.Config().vendorId;
                const std::uint16_t product = m_printer.Config().productId;
                // The layout is fixed by the USB standard, with two-byte values low byte first.
                // The class bytes are 0 because the class stands in the interface descriptor, and
                // the 1, 2, 3 near the end are the string indexes served under case 3.
                return {18,
                        1,
                        0x00,
                        0x02,
                        0,
                        0,
                        0,
                        64,
                        Low(vendor),
                        High(vendor),
                        Low(product),
                        High(product),
                        0x00,
                        0x01,
                        1,
                        2,
                        3,
                        1};
            }
            case 2:  // configuration, interface, OUT and IN endpoints
                // The 32 is the total length of all four parts, 9 + 9 + 7 + 7, and the first 2 in
                // the interface part counts its endpoints. Adding or removing an endpoint means
                // changing both.
                return {9,
                        2,
                        32,
                        0,
                        1,
                        1,
                        0,
                        0xC0,
                        50,  //
                        9,
                        4,
                        0,
                        0,
                        2,
                        7,
                        1,
                        2,
                        0,  //
                        7,
                        5,
                        kOutEndpoint,
                        2,
                        Low(kMaxPacket),
                        High(kMaxPacket),
                        0,  //
                        7,
                        5,
                        kInEndpoint,
                        2,
                        Low(kMaxPacket),
                        High(kMaxPacket),
                        0};
            case 3: {  // strings
                // Index 0 asks for the list of languages, not a text; the one entry is 0x0409, US
                // English.
                if (index == 0) return {4, 3, 0x09, 0x04};
                const std::string text = index == 1   ? "Tessivon"
                                         : index == 2 ? "Card Printer"
                                         : index == 3 ? m_serial
                                                      : std::string();
                if (text.empty()) return {};
                // The length byte counts itself and the type byte: "Tessivon" has 8 characters and
                // gives 18. It must fit in one byte, so a text may have at most 126 characters.
                std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(2 + 2 * text.size()), 3};
                for (char c : text) {
                    bytes.push_back(static_cast<std::uint8_t>(c));
                    // USB strings are UTF-16 with the low byte first, so a zero behind each
                    // character is enough for codes up to 0xFF.
                    bytes.push_back(0);
                }
                return bytes;
            }
            default:
                return {};
        }
    }

    static std::uint8_t Low(std::uint16_t value) { return static_cast<std::uint8_t>(value); }
    static std::uint8_t High(std::uint16_t value) { return static_cast<std::uint8_t>(value >> 8); }

    // The header is taken by value because it is changed and sent back as the reply. The branches
    // only choose a reply or a stall; the answer itself goes out at the end.
    void OnControl(std::uint64_t id, usb_redir_control_packet_header header, std::uint8_t* data,
                   int length) {
        std::vector<std::uint8_t> reply;
        bool stall = false;
        const bool deviceToHost = header.endpoint & 0x80;
        if (header.requesttype == 0x80 && header.request == 6) {  // GET_DESCRIPTOR
            // The high byte of value is the descriptor type and the low byte its index, so 0x0303
            // asks for string 3, the serial number.
            reply = Descriptor(static_cast<std::uint8_t>(header.value >> 8),
                               static_cast<std::uint8_t>(header.value));
            stall = reply.empty();
        } else if (header.requesttype == 0x80 && header.request == 0) {  // GET_STATUS
            reply = {0, 0};
        } else if (header.requesttype == 0xA1 && header.request == 0) {  // GET_DEVICE_ID
            const std::size_t size = std::strlen(kDeviceId) + 2;
            // The length counts its own two bytes and, unlike USB descriptors, goes high byte
            // first: 50 characters make 52, sent as 0x00 0x34.
            reply = {High(static_cast<std::uint16_t>(size)), Low(static_cast<std::uint16_t>(size))};
            reply.insert(reply.end(), kDeviceId, kDeviceId + std::strlen(kDeviceId));
        } else if (header.requesttype == 0xA1 && header.request == 1) {  // GET_PORT_STATUS
            // In the printer class these two bits mean selected and no error; the paper-empty bit
            // is clear.
            reply = {0x18};
        } else if (!deviceToHost) {
            // Requests without data (clear halt, soft reset, set feature)
            // simply succeed.
        } else {
            stall = true;
        }
        if (data) usbredirparser_free_packet_data(m_parser, data);
        // Hosts often ask for just the head of a descriptor first, such as 9 of the
        // configuration's 32 bytes, to learn its full length. Sending more than was asked for
        // would break the transfer.
        if (reply.size() > header.length) reply.resize(header.length);
        header.status = stall ? usb_redir_stall : usb_redir_success;
        if (deviceToHost) {
            header.length = static_cast<std::uint16_t>(stall ? 0 : reply.size());
            usbredirparser_send_control_packet(m_parser, id, &header,
                                               stall ? nullptr : reply.data(),
                                               stall ? 0 : static_cast<int>(reply.size()));
        } else {
            // For host-to-device requests the reply carries no data; its length reports how many
            // bytes were taken.
            header.length = static_cast<std::uint16_t>(length);
            usbredirparser_send_control_packet(m_parser, id, &header, nullptr, 0);
        }
    }

    void OnBulk(std::uint64_t id, usb_redir_bulk_packet_header header, std::uint8_t* data,
                int length) {
        // The length comes in two 16-bit halves: 70000 arrives as 4464 in length and 1 in
        // length_high.
        const std::uint32_t requested =
            header.length | (static_cast<std::uint32_t>(header.length_high) << 16);
        if (header.endpoint == kInEndpoint) {
            if (data) usbredirparser_free_packet_data(m_parser, data);
            // The read is queued even when the printer has an answer ready, so that reads which
            // came earlier are served first.
            m_pendingIn.push_back({id, header, requested});
            AnswerPendingReads();
            return;
        }
        std::uint32_t accepted = 0;
        bool ok = false;
        if (m_options.stallOut) {
            Log("out stalled");
        } else if (data && length > 0) {
            ok = m_printer.HostWrite(data, static_cast<std::uint32_t>(length), accepted);
        } else {
            // A transfer without data succeeds without the printer hearing of it.
            ok = true;
        }
        if (data) usbredirparser_free_packet_data(m_parser, data);
        // The stall option comes first, since ok is also false then and would otherwise be
        // reported as an I/O error.
        header.status = m_options.stallOut ? usb_redir_stall
                        : ok               ? usb_redir_success
                                           : usb_redir_ioerror;
        header.length = static_cast<std::uint16_t>(accepted);
        header.length_high = static_cast<std::uint16_t>(accepted >> 16);
        usbredirparser_send_bulk_packet(m_parser, id, &header, nullptr, 0);
        // Checked only after the reply is queued. Run sends that reply and then ends, and reads
        // still waiting get no answer.
        if (!m_printer.Present()) {
            // The printer's own model pulled the plug.
            m_unplug = true;
            return;
        }
        if (m_printer.UpgradeOrdered() && !m_upgradeLogged) {
            m_upgradeLogged = true;
            Log("UPG");
        }
        // The bytes just written may have made the printer produce the answer that a read queued
        // earlier is waiting for.
        AnswerPendingReads();
    }

    void AnswerPendingReads() {
        // Takes the reads in the order they came, one answer piece each, and stops when either the
        // reads or the printer's bytes run out.
        while (!m_pendingIn.empty() && m_printer.Waiting() > 0) {
            PendingIn pending = m_pendingIn.front();
            m_pendingIn.pop_front();
            std::uint32_t capacity = pending.length;
            // With a limit of 8, a 20-byte answer takes at least three reads, however large the
            // guest's buffers are. That makes the guest put answers together from pieces.
            if (m_options.splitAnswers > 0 && capacity > m_options.splitAnswers) {
                capacity = static_cast<std::uint32_t>(m_options.splitAnswers);
            }
            std::vector<std::uint8_t> bytes(capacity);
            const std::uint32_t received = m_printer.HostRead(bytes.data(), capacity);
            pending.header.status = usb_redir_success;
            pending.header.length = static_cast<std::uint16_t>(received);
            pending.header.length_high = static_cast<std::uint16_t>(received >> 16);
            // The header's length must match the data passed along, so both come from what
            // HostRead returned, not from the capacity.
            usbredirparser_send_bulk_packet(m_parser, pending.id, &pending.header, bytes.data(),
                                            static_cast<int>(received));
        }
    }

    // Only waiting IN transfers can be found here, as the others are answered within their own
    // callback. An id that is not in the queue already has its reply, so nothing more is sent.
    void OnCancel(std::uint64_t id) {
        for (auto it = m_pendingIn.begin(); it != m_pendingIn.end(); ++it) {
            if (it->id != id) continue;
            // How a read time-out reaches the guest: the transfer ends
            // cancelled, with nothing in it.
            it->header.status = usb_redir_cancelled;
            it->header.length = 0;
            it->header.length_high = 0;
            usbredirparser_send_bulk_packet(m_parser, id, &it->header, nullptr, 0);
            // Erased only after sending, because the header being sent lives in this entry. The
            // loop must end here, as erasing makes the iterator invalid.
            m_pendingIn.erase(it);
            return;
        }
    }

    // Both references are borrowed: the options and the printer must outlive this object, as they
    // do in main.
    const Options& m_options;
    SimPrinter& m_printer;
    std::string m_serial;
    std::ofstream m_log;
    usbredirparser* m_parser = nullptr;
    int m_socket = -1;
    bool m_peerGone = false;
    bool m_unplug = false;
    bool m_helloReceived = false;
    bool m_attached = false;
    bool m_upgradeLogged = false;
    std::deque<PendingIn> m_pendingIn;
};

// Fails only when the file cannot be opened; an empty file succeeds with an empty text.
bool ReadFile(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream content;
    content << in.rdbuf();
    text = content.str();
    return true;
}

}  // namespace

// Exit code 2 stands for unusable arguments or an unusable simulation, 1 for a connection that
// could not be made or kept under watch, and 0 for a normal end.
int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Steps i forward so that the loop does not take the value for an option. With nothing
        // left it gives an empty string, which the check below refuses for the socket path.
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
        if (arg == "--socket") {
            options.socketPath = value();
        } else if (arg == "--simulation") {
            options.simulationPath = value();
        } else if (arg == "--attach-when") {
            options.attachWhen = value();
        } else if (arg == "--log") {
            options.logPath = value();
        } else if (arg == "--stall-out") {
            options.stallOut = true;
        } else if (arg == "--split-answers") {
            options.splitAnswers = std::stoul(value());
        } else {
            std::fprintf(stderr, "usbredir printer: unknown argument %s\n", arg.c_str());
            return 2;
        }
    }
    std::string text, error;
    platform::sim::SimulationConfig simulation;
    // The order matters: the file must be read into text before it is parsed. If the path is
    // missing or the file cannot be read, error is still empty in the message.
    if (options.socketPath.empty() || !ReadFile(options.simulationPath, text) ||
        !platform::sim::ParseSimulation(text, simulation, error)) {
        std::fprintf(stderr, "usbredir printer: need --socket and a valid --simulation (%s)\n",
                     error.c_str());
        return 2;
    }
    simulation.timeScale = 0;  // the guest's own time-outs rule here
    const std::unique_ptr<platform::sim::SimMachine> machine =
        platform::sim::SimMachine::Build(simulation, error);
    if (!machine) {
        std::fprintf(stderr, "usbredir printer: %s\n", error.c_str());
        return 2;
    }
    SimPrinter* printer = nullptr;
    for (const auto& device : machine->bus.Devices()) {
        // The cast gives null for devices that are no SimPrinter, so this settles on the first
        // printer. The machine keeps ownership and has to live until Run returns.
        if (!printer) printer = dynamic_cast<SimPrinter*>(device.get());
    }
    if (!printer) {
        std::fprintf(stderr, "usbredir printer: the simulation holds no printer\n");
        return 2;
    }
    RedirPrinter redir(options, *printer);
    if (!redir.Connect()) {
        std::fprintf(stderr, "usbredir printer: cannot reach %s\n", options.socketPath.c_str());
        return 1;
    }
    return redir.Run();
}
