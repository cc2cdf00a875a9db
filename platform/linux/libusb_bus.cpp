#include "platform/linux/libusb_bus.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

namespace platform::linux_usb {

namespace {

constexpr std::uint8_t kPrinterClass = 7;

// How long a stop waits for a cancelled transfer to end before it releases
// the interface anyway: a transfer that never ends must not keep the printer
// from its driver.
constexpr std::chrono::seconds kCancelBound{2};

struct ListDeleter {
    void operator()(libusb_device** list) const { libusb_free_device_list(list, 1); }
};

// The sysfs name of a device: "usb<bus>" for a root hub, else
// "<bus>-<port>.<port>...".
std::string BusPlace(libusb_device* device) {
    std::uint8_t ports[8];
    int count = libusb_get_port_numbers(device, ports, static_cast<int>(sizeof ports));
    std::string place = std::to_string(libusb_get_bus_number(device));
    if (count <= 0) return "usb" + place;
    for (int i = 0; i < count; ++i) place += (i == 0 ? "-" : ".") + std::to_string(ports[i]);
    return place;
}

std::pair<int, int> KeyOf(libusb_device* device) {
    return {libusb_get_bus_number(device), libusb_get_device_address(device)};
}

// Whether a program has the kernel printer driver's device node of the
// interface open. The driver lets one program at a time open its node
// (/dev/usb/lpN) and refuses the next with EBUSY, so an open of our own is
// the kernel's own answer. Detaching the driver from under that program
// would cut its print job and leave the printer to two masters. When the
// node cannot be opened for another reason (no permission), nobody is known
// to hold it.
bool KernelPrinterNodeBusy(libusb_device* device, libusb_device_handle* handle, int interface) {
    int configuration = 0;
    if (libusb_get_configuration(handle, &configuration) != 0 || configuration <= 0) return false;
    const std::string folder = "/sys/bus/usb/devices/" + BusPlace(device) + ":" +
                               std::to_string(configuration) + "." + std::to_string(interface) +
                               "/usbmisc";
    DIR* nodes = opendir(folder.c_str());
    if (nodes == nullptr) return false;
    bool busy = false;
    while (dirent* entry = readdir(nodes)) {
        const std::string name = entry->d_name;
        if (name.rfind("lp", 0) != 0) continue;
        const int fd = open(("/dev/usb/" + name).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            close(fd);
        } else if (errno == EBUSY) {
            busy = true;
        }
    }
    closedir(nodes);
    return busy;
}

// The bulk endpoints of the printer interface: the first interface of the
// printer class, or else the first interface with a bulk endpoint.
struct PrinterInterface {
    int number = -1;
    int outEndpoint = -1;
    int inEndpoint = -1;
    int inPacketSize = 64;
};

PrinterInterface FindPrinterInterface(libusb_device* device) {
    PrinterInterface found;
    libusb_config_descriptor* config = nullptr;
    if (libusb_get_active_config_descriptor(device, &config) != 0 &&
        libusb_get_config_descriptor(device, 0, &config) != 0) {
        return found;
    }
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
                        candidate.inPacketSize = std::max<int>(1, ep.wMaxPacketSize & 0x7FF);
                    }
                } else if (candidate.outEndpoint < 0) {
                    candidate.outEndpoint = ep.bEndpointAddress;
                }
            }
            if (candidate.inEndpoint >= 0 || candidate.outEndpoint >= 0) found = candidate;
        }
    }
    libusb_free_config_descriptor(config);
    return found;
}

// The kind of a libusb failure, decided here for every caller above.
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
        default:
            return ErrorKind::kFailed;
    }
}

Error UsbError(int libusbError, const std::string& doing) {
    return Error(KindOf(libusbError), doing + ": " + libusb_error_name(libusbError));
}

// The kind of a queued write's end.
ErrorKind KindOfEnd(const libusb_transfer& transfer) {
    switch (transfer.status) {
        case LIBUSB_TRANSFER_NO_DEVICE:
            return ErrorKind::kGone;
        case LIBUSB_TRANSFER_TIMED_OUT:
            return ErrorKind::kTimedOut;
        default:
            return ErrorKind::kFailed;
    }
}

void LIBUSB_CALL OnTransferEnded(libusb_transfer* transfer) {
    *static_cast<int*>(transfer->user_data) = 1;
}

// The result libusb_bulk_transfer gives for a transfer's end.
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
        default:
            return LIBUSB_ERROR_IO;
    }
}

}  // namespace

// An open port: the claimed printer interface of one device.
class LibusbPort : public IPrinterPort {
public:
    LibusbPort(std::shared_ptr<LibusbBus> bus, libusb_device_handle* handle,
               PrinterInterface printer, std::pair<int, int> key)
        : m_bus(std::move(bus)), m_handle(handle), m_printer(printer), m_key(key) {}

    ~LibusbPort() override {
        LibusbBus& bus = *m_bus;
        LibusbBus::Lock lock(bus.m_mutex);
        bus.ParkIfStopped(lock);
        if (m_handle != nullptr) {
            if (!m_queued.empty()) bus.CancelQueued(lock, *this);
            bus.ClosePort(lock, *this);
        }
        bus.m_ports.erase(this);
    }

    Status Write(const void* buffer, std::uint32_t length, std::uint32_t& accepted) override;
    Status Read(void* buffer, std::uint32_t capacity, std::uint32_t& received) override;
    void BeginQueuedWrites() override;
    Status EndQueuedWrites() override;

private:
    friend class LibusbBus;

    static Error Closed() { return Error(ErrorKind::kFailed, "the printer's port is closed"); }
    Error QueueFailure() const {
        return Error(*m_queueFailure, "a queued write to the printer failed");
    }

    std::shared_ptr<LibusbBus> m_bus;
    libusb_device_handle* m_handle;  // null once the bus closed the port
    PrinterInterface m_printer;
    std::pair<int, int> m_key;            // bus and address
    std::vector<std::uint8_t> m_pending;  // read past the caller's capacity
    PageBuffer m_readBlock;               // what a read transfer fills, reused
    bool m_queuing = false;               // between Begin- and EndQueuedWrites
    // Queued writes in flight with the copy of the bytes each sends, and the
    // kind of the first that failed since the queuing began (reported by
    // the next Write and by EndQueuedWrites).
    std::map<libusb_transfer*, PageBuffer> m_queued;
    // The copies of writes that ended, for the next writes to reuse: as many
    // as were ever in flight at once.
    std::vector<PageBuffer> m_spareBlocks;
    std::optional<ErrorKind> m_queueFailure;
};

Status LibusbPort::Read(void* buffer, std::uint32_t capacity, std::uint32_t& received) {
    LibusbBus& bus = *m_bus;
    LibusbBus::Lock lock(bus.m_mutex);
    bus.ParkIfStopped(lock);
    received = 0;
    if (m_handle == nullptr) return Closed();
    // An answer is only read once everything sent before it has arrived.
    bus.WaitForQueued(lock, *this, 0);
    auto* out = static_cast<std::uint8_t*>(buffer);
    if (!m_pending.empty()) {
        received = static_cast<std::uint32_t>(std::min<std::size_t>(capacity, m_pending.size()));
        std::copy_n(m_pending.begin(), received, out);
        m_pending.erase(m_pending.begin(), m_pending.begin() + received);
        return Status();
    }
    if (capacity == 0) return Status();
    // A bulk IN transfer must take whole packets; what does not fit the
    // caller's buffer waits for the next read.
    const std::uint32_t packet = static_cast<std::uint32_t>(m_printer.inPacketSize);
    const std::size_t wanted = (static_cast<std::size_t>(capacity) + packet - 1) / packet * packet;
    m_readBlock.Reserve(wanted);
    unsigned char* data = m_readBlock.Data();
    int transferred = 0;
    const int result =
        bus.BulkTransfer(lock, m_handle, m_printer.inEndpoint, data, static_cast<int>(wanted),
                         transferred, bus.m_timeouts.readMs);
    if (result != 0 && result != LIBUSB_ERROR_TIMEOUT) {
        return UsbError(result, "reading from the printer");
    }
    const std::uint32_t got = static_cast<std::uint32_t>(std::max(transferred, 0));
    if (got == 0) return Error(ErrorKind::kTimedOut, "reading from the printer: nothing came");
    received = std::min(got, capacity);
    std::copy_n(data, received, out);
    m_pending.assign(data + received, data + got);
    return Status();
}

Status LibusbPort::Write(const void* buffer, std::uint32_t length, std::uint32_t& accepted) {
    LibusbBus& bus = *m_bus;
    LibusbBus::Lock lock(bus.m_mutex);
    bus.ParkIfStopped(lock);
    accepted = 0;
    if (m_handle == nullptr) return Closed();
    if (length == 0) return Status();
    if (m_queuing) {
        // No write after a failed one: what is still queued is cancelled.
        if (!m_queueFailure) bus.WaitForQueued(lock, *this, LibusbBus::kQueuedWritesInFlight - 1);
        if (m_queueFailure) {
            bus.CancelQueued(lock, *this);
            return QueueFailure();
        }
        libusb_transfer* transfer = libusb_alloc_transfer(0);
        if (transfer == nullptr) {
            return Error(ErrorKind::kFailed, "writing to the printer: out of memory");
        }
        PageBuffer copy;
        if (!m_spareBlocks.empty()) {
            copy = std::move(m_spareBlocks.back());
            m_spareBlocks.pop_back();
        }
        copy.Reserve(length);
        std::memcpy(copy.Data(), buffer, length);
        libusb_fill_bulk_transfer(
            transfer, m_handle, static_cast<unsigned char>(m_printer.outEndpoint), copy.Data(),
            static_cast<int>(length), LibusbBus::OnQueuedWriteEnded, this, bus.m_timeouts.writeMs);
        const int submitted = libusb_submit_transfer(transfer);
        if (submitted != 0) {
            libusb_free_transfer(transfer);
            m_spareBlocks.push_back(std::move(copy));
            m_queueFailure = KindOf(submitted);
            bus.CancelQueued(lock, *this);
            return UsbError(submitted, "queuing a write to the printer");
        }
        m_queued.emplace(transfer, std::move(copy));
        accepted = length;
        return Status();
    }
    int transferred = 0;
    const int result =
        bus.BulkTransfer(lock, m_handle, m_printer.outEndpoint,
                         const_cast<unsigned char*>(static_cast<const unsigned char*>(buffer)),
                         static_cast<int>(std::min<std::uint32_t>(length, 0x7FFFFFFF)), transferred,
                         bus.m_timeouts.writeMs);
    accepted = static_cast<std::uint32_t>(std::max(transferred, 0));
    // A write the printer took part of before its time-out is no failure:
    // the caller sends the rest.
    if (result == 0 || (result == LIBUSB_ERROR_TIMEOUT && accepted > 0)) return Status();
    return UsbError(result, "writing to the printer");
}

void LibusbPort::BeginQueuedWrites() {
    LibusbBus::Lock lock(m_bus->m_mutex);
    m_bus->ParkIfStopped(lock);
    if (m_handle == nullptr) return;
    m_queuing = true;
    m_queueFailure.reset();
}

Status LibusbPort::EndQueuedWrites() {
    LibusbBus& bus = *m_bus;
    LibusbBus::Lock lock(bus.m_mutex);
    bus.ParkIfStopped(lock);
    if (m_handle == nullptr) return Closed();
    bus.WaitForQueued(lock, *this, 0);
    m_queuing = false;
    const std::optional<ErrorKind> failure = m_queueFailure;
    m_queueFailure.reset();
    if (failure) return Error(*failure, "a queued write to the printer failed");
    return Status();
}

LibusbBus::LibusbBus(TransferTimeouts timeouts) : m_timeouts(timeouts) {
    if (libusb_init(&m_context) != 0) m_context = nullptr;
}

LibusbBus::~LibusbBus() {
    // Ports keep the bus alive, so none is left here.
    if (m_context != nullptr) libusb_exit(m_context);
}

std::string LibusbBus::SerialOf(libusb_device* device, const libusb_device_descriptor& descriptor) {
    if (descriptor.iSerialNumber == 0) return {};
    // sysfs shows the serial to every user, so a printer that this user may
    // not open is still told apart.
    std::ifstream file("/sys/bus/usb/devices/" + BusPlace(device) + "/serial");
    if (file) {
        std::string serial((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
        while (!serial.empty() && (serial.back() == '\n' || serial.back() == '\0'))
            serial.pop_back();
        if (!serial.empty()) return serial;
    }
    const std::pair<int, int> key = KeyOf(device);
    auto cached = m_serials.find(key);
    if (cached != m_serials.end()) return cached->second;
    std::string serial;
    libusb_device_handle* handle = nullptr;
    bool ownHandle = false;
    for (LibusbPort* port : m_ports) {
        if (port->m_handle != nullptr && port->m_key == key) handle = port->m_handle;
    }
    if (handle == nullptr && libusb_open(device, &handle) == 0) ownHandle = true;
    if (handle != nullptr) {
        unsigned char text[256];
        int n = libusb_get_string_descriptor_ascii(handle, descriptor.iSerialNumber, text,
                                                   static_cast<int>(sizeof text));
        if (n > 0) serial.assign(reinterpret_cast<char*>(text), static_cast<std::size_t>(n));
        if (ownHandle) libusb_close(handle);
        m_serials[key] = serial;
    }
    return serial;
}

std::optional<std::vector<UsbDevice>> LibusbBus::PresentDevices(std::uint16_t vendorId) {
    Lock lock(m_mutex);
    ParkIfStopped(lock);
    if (m_context == nullptr) return std::nullopt;
    libusb_device** raw = nullptr;
    const ssize_t count = libusb_get_device_list(m_context, &raw);
    if (count < 0) return std::nullopt;
    std::unique_ptr<libusb_device*, ListDeleter> list(raw);
    std::vector<UsbDevice> devices;
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor descriptor;
        if (libusb_get_device_descriptor(raw[i], &descriptor) != 0) continue;
        if (descriptor.idVendor != vendorId) continue;
        UsbDevice device;
        device.vendorId = descriptor.idVendor;
        device.productId = descriptor.idProduct;
        device.serial = SerialOf(raw[i], descriptor);
        device.place = BusPlace(raw[i]);
        devices.push_back(std::move(device));
    }
    return devices;
}

libusb_device* LibusbBus::Find(const UsbDevice& wanted) {
    if (m_context == nullptr) return nullptr;
    libusb_device** raw = nullptr;
    const ssize_t count = libusb_get_device_list(m_context, &raw);
    if (count < 0) return nullptr;
    std::unique_ptr<libusb_device*, ListDeleter> list(raw);
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor descriptor;
        if (libusb_get_device_descriptor(raw[i], &descriptor) != 0) continue;
        if (descriptor.idVendor != wanted.vendorId || descriptor.idProduct != wanted.productId) {
            continue;
        }
        // A printer with a serial is the same printer wherever it is plugged
        // in; one without is only known by its place.
        const bool same = wanted.serial.empty() ? BusPlace(raw[i]) == wanted.place
                                                : SerialOf(raw[i], descriptor) == wanted.serial;
        if (same) return libusb_ref_device(raw[i]);
    }
    return nullptr;
}

bool LibusbBus::HeldByOurPort(libusb_device* device) const {
    const std::pair<int, int> key = KeyOf(device);
    for (const LibusbPort* port : m_ports) {
        if (port->m_handle != nullptr && port->m_key == key) return true;
    }
    return false;
}

DeviceCheck LibusbBus::Check(const UsbDevice& wanted) {
    Lock lock(m_mutex);
    ParkIfStopped(lock);
    libusb_device* device = Find(wanted);
    if (device == nullptr) return DeviceCheck::kGone;
    std::unique_ptr<libusb_device, decltype(&libusb_unref_device)> reference(device,
                                                                             libusb_unref_device);
    if (HeldByOurPort(device)) return DeviceCheck::kFree;
    libusb_device_handle* handle = nullptr;
    const int opened = libusb_open(device, &handle);
    if (opened == LIBUSB_ERROR_ACCESS) return DeviceCheck::kDenied;
    if (opened == LIBUSB_ERROR_NO_DEVICE) return DeviceCheck::kGone;
    if (opened != 0) return DeviceCheck::kFailed;
    DeviceCheck verdict = DeviceCheck::kFree;
    const PrinterInterface printer = FindPrinterInterface(device);
    const int number = printer.number < 0 ? 0 : printer.number;
    if (libusb_kernel_driver_active(handle, number) == 1) {
        if (KernelPrinterNodeBusy(device, handle, number)) verdict = DeviceCheck::kHeld;
    } else {
        const int claim = libusb_claim_interface(handle, number);
        if (claim == 0) {
            libusb_release_interface(handle, number);
        } else if (claim == LIBUSB_ERROR_BUSY) {
            verdict = DeviceCheck::kHeld;
        } else if (claim == LIBUSB_ERROR_NO_DEVICE) {
            verdict = DeviceCheck::kGone;
        }
    }
    libusb_close(handle);
    return verdict;
}

std::unique_ptr<IPrinterPort> LibusbBus::Open(const std::shared_ptr<LibusbBus>& shared,
                                              const UsbDevice& wanted, Status& status) {
    LibusbBus& bus = *shared;
    Lock lock(bus.m_mutex);
    bus.ParkIfStopped(lock);
    libusb_device* device = bus.Find(wanted);
    if (device == nullptr) {
        status = Error(ErrorKind::kGone, "opening the printer: it is no longer attached");
        return nullptr;
    }
    std::unique_ptr<libusb_device, decltype(&libusb_unref_device)> reference(device,
                                                                             libusb_unref_device);
    if (bus.HeldByOurPort(device)) {
        status = Error(ErrorKind::kBusy, "opening the printer: it is open already");
        return nullptr;
    }
    libusb_device_handle* handle = nullptr;
    const int opened = libusb_open(device, &handle);
    if (opened != 0) {
        status = UsbError(opened, "opening the printer");
        return nullptr;
    }
    const PrinterInterface printer = FindPrinterInterface(device);
    if (printer.outEndpoint < 0 || printer.inEndpoint < 0) {
        libusb_close(handle);
        status = Error(ErrorKind::kFailed, printer.outEndpoint < 0
                                               ? "opening the printer: it has no write pipe"
                                               : "opening the printer: it has no read pipe");
        return nullptr;
    }
    if (libusb_kernel_driver_active(handle, printer.number) == 1 &&
        KernelPrinterNodeBusy(device, handle, printer.number)) {
        libusb_close(handle);
        status = Error(ErrorKind::kBusy, "opening the printer: another program prints on it");
        return nullptr;
    }
    // With auto-detach on, claiming detaches the kernel driver and releasing
    // binds it again.
    libusb_set_auto_detach_kernel_driver(handle, 1);
    const int claimed = libusb_claim_interface(handle, printer.number);
    if (claimed != 0) {
        libusb_close(handle);
        status = UsbError(claimed, "claiming the printer's interface");
        return nullptr;
    }
    auto port = std::make_unique<LibusbPort>(shared, handle, printer, KeyOf(device));
    bus.m_ports.insert(port.get());
    status = Status();
    return port;
}

void LIBUSB_CALL LibusbBus::OnQueuedWriteEnded(libusb_transfer* transfer) {
    // Runs inside the event handling of WaitForQueued or BulkTransfer, which
    // let the lock go.
    auto* port = static_cast<LibusbPort*>(transfer->user_data);
    LibusbBus& bus = *port->m_bus;
    Lock lock(bus.m_mutex);
    if ((transfer->status != LIBUSB_TRANSFER_COMPLETED ||
         transfer->actual_length != transfer->length) &&
        !port->m_queueFailure) {
        port->m_queueFailure = KindOfEnd(*transfer);
    }
    const auto queued = port->m_queued.find(transfer);
    if (queued != port->m_queued.end()) {
        port->m_spareBlocks.push_back(std::move(queued->second));
        port->m_queued.erase(queued);
    }
    libusb_free_transfer(transfer);
    bus.m_transferEnded.notify_all();
}

void LibusbBus::WaitForQueued(Lock& lock, LibusbPort& port, std::size_t left) {
    while (port.m_queued.size() > left) {
        lock.unlock();
        timeval slice{0, 100 * 1000};
        const int handled = libusb_handle_events_timeout_completed(m_context, &slice, nullptr);
        lock.lock();
        // As for one transfer: when the event loop fails, give the queue up,
        // but wait for every transfer to end all the same.
        if (handled < 0 && handled != LIBUSB_ERROR_INTERRUPTED) {
            if (!port.m_queueFailure) port.m_queueFailure = ErrorKind::kFailed;
            for (auto& queued : port.m_queued) libusb_cancel_transfer(queued.first);
        }
    }
    ParkIfStopped(lock);
}

void LibusbBus::CancelQueued(Lock& lock, LibusbPort& port) {
    for (auto& queued : port.m_queued) libusb_cancel_transfer(queued.first);
    WaitForQueued(lock, port, 0);
}

void LibusbBus::ClosePort(Lock&, LibusbPort& port) {
    if (port.m_handle == nullptr) return;
    libusb_release_interface(port.m_handle, port.m_printer.number);
    libusb_close(port.m_handle);
    port.m_handle = nullptr;
    port.m_pending.clear();
    port.m_queuing = false;
}

void LibusbBus::ReleaseAll() {
    Lock lock(m_mutex);
    ParkIfStopped(lock);
    ReleaseAllLocked(lock, true);
}

void LibusbBus::ReleaseAllLocked(Lock& lock, bool waitForQueued) {
    const std::vector<LibusbPort*> ports(m_ports.begin(), m_ports.end());
    for (LibusbPort* port : ports) {
        if (waitForQueued && port->m_handle != nullptr && !port->m_queued.empty()) {
            CancelQueued(lock, *port);
        }
        ClosePort(lock, *port);
    }
}

bool LibusbBus::AnyTransferInFlight() const {
    if (m_inFlight != nullptr) return true;
    for (const LibusbPort* port : m_ports) {
        if (!port->m_queued.empty()) return true;
    }
    return false;
}

void LibusbBus::ReleaseForStop() {
    Lock lock(m_mutex);
    m_stopped = true;
    if (AnyTransferInFlight()) {
        // The program's thread handles libusb's events and sees the
        // cancellation end its transfers; only then is the interface free.
        if (m_inFlight != nullptr) libusb_cancel_transfer(m_inFlight);
        for (LibusbPort* port : m_ports) {
            for (auto& queued : port->m_queued) libusb_cancel_transfer(queued.first);
        }
        m_transferEnded.wait_for(lock, kCancelBound, [this] { return !AnyTransferInFlight(); });
    }
    ReleaseAllLocked(lock, false);
}

void LibusbBus::ParkIfStopped(Lock& lock) {
    if (!m_stopped) return;
    lock.unlock();
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

int LibusbBus::BulkTransfer(Lock& lock, libusb_device_handle* handle, int endpoint,
                            unsigned char* data, int length, int& transferred, unsigned timeoutMs) {
    transferred = 0;
    libusb_transfer* transfer = libusb_alloc_transfer(0);
    if (transfer == nullptr) return LIBUSB_ERROR_NO_MEM;
    int ended = 0;
    libusb_fill_bulk_transfer(transfer, handle, static_cast<unsigned char>(endpoint), data, length,
                              OnTransferEnded, &ended, timeoutMs);
    const int submitted = libusb_submit_transfer(transfer);
    if (submitted != 0) {
        libusb_free_transfer(transfer);
        return submitted;
    }
    m_inFlight = transfer;
    lock.unlock();
    while (ended == 0) {
        const int handled = libusb_handle_events_completed(m_context, &ended);
        // As libusb's own synchronous transfer: on a failure of the event
        // loop give the transfer up, but wait for it to end all the same.
        if (handled < 0 && handled != LIBUSB_ERROR_INTERRUPTED) libusb_cancel_transfer(transfer);
    }
    lock.lock();
    m_inFlight = nullptr;
    m_transferEnded.notify_all();
    transferred = transfer->actual_length;
    const int result = TransferResult(*transfer);
    libusb_free_transfer(transfer);
    ParkIfStopped(lock);
    return result;
}

}  // namespace platform::linux_usb
