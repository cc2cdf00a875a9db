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
#include <thread>

#include "platform/linux/usb_device_path.h"

namespace platform::linux_usb {

namespace {

constexpr std::uint8_t kPrinterClass = 7;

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

// Time-outs of the serial-style record, as libusb time-outs (0 = none).
unsigned ReadTimeoutMs(const CommTimeouts& t, std::uint32_t capacity) {
    if (t.readIntervalTimeout == kMaxDword && t.readTotalTimeoutMultiplier == 0 &&
        t.readTotalTimeoutConstant == 0) {
        return 1;  // return at once with what is waiting
    }
    std::uint64_t total = t.readTotalTimeoutConstant;
    if (t.readTotalTimeoutMultiplier != kMaxDword)
        total += std::uint64_t{t.readTotalTimeoutMultiplier} * capacity;
    if (total == 0) return t.readIntervalTimeout == kMaxDword ? 1 : 0;
    return static_cast<unsigned>(std::min<std::uint64_t>(total, 0x7FFFFFFF));
}

unsigned WriteTimeoutMs(const CommTimeouts& t, std::uint32_t length) {
    std::uint64_t total = t.writeTotalTimeoutConstant;
    if (t.writeTotalTimeoutMultiplier != kMaxDword)
        total += std::uint64_t{t.writeTotalTimeoutMultiplier} * length;
    return static_cast<unsigned>(std::min<std::uint64_t>(total, 0x7FFFFFFF));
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

// How long a stop waits for a cancelled transfer to end before it releases
// the interface anyway: a transfer that never ends must not keep the printer
// from its driver.
constexpr std::chrono::seconds kCancelBound{2};

class UsbInterfaceList : public IDeviceInterfaceList {
public:
    explicit UsbInterfaceList(std::vector<UsbDeviceInfo> devices) : m_devices(std::move(devices)) {}

    EnumResult EnumInterface(std::uint32_t index) override {
        return index < m_devices.size() ? EnumResult::Ok : EnumResult::NoMoreItems;
    }

    bool GetInterfacePath(std::uint32_t index, WString& path) override {
        if (index >= m_devices.size()) return false;
        path = m_devices[index].path;
        return true;
    }

private:
    std::vector<UsbDeviceInfo> m_devices;
};

}  // namespace

struct LibusbBus::OpenDevice {
    std::pair<int, int> key;
    libusb_device_handle* handle = nullptr;
    PrinterInterface printer;
    int handles = 0;
    int pipes = 0;
    bool claimed = false;
};

struct LibusbBus::OpenHandle {
    OpenDevice* device = nullptr;
    PathTarget target = PathTarget::kDevice;
    unsigned access = 0;
    unsigned share = 0;
    // Until the program sets its own: answer within 5 s, never hang.
    CommTimeouts timeouts{kMaxDword, kMaxDword, 5000, kMaxDword, 5000};
    std::vector<std::uint8_t> pending;  // read past the caller's capacity
    bool queuing = false;               // between Begin- and EndQueuedWrites
};

LibusbBus::LibusbBus() {
    if (libusb_init(&m_context) != 0) m_context = nullptr;
}

LibusbBus::~LibusbBus() {
    ReleaseAll();
    if (m_context != nullptr) libusb_exit(m_context);
}

std::string LibusbBus::SerialOf(libusb_device* device, const libusb_device_descriptor& descriptor) {
    if (descriptor.iSerialNumber == 0) return {};
    // sysfs shows the serial to every user, so a printer that this user may
    // not open still gets its path.
    std::ifstream file("/sys/bus/usb/devices/" + BusPlace(device) + "/serial");
    if (file) {
        std::string serial((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
        while (!serial.empty() && (serial.back() == '\n' || serial.back() == '\0'))
            serial.pop_back();
        if (!serial.empty()) return serial;
    }
    const std::pair<int, int> key(libusb_get_bus_number(device), libusb_get_device_address(device));
    auto cached = m_serials.find(key);
    if (cached != m_serials.end()) return cached->second;
    std::string serial;
    libusb_device_handle* handle = nullptr;
    auto open = m_devices.find(key);
    bool ownHandle = false;
    if (open != m_devices.end()) {
        handle = open->second->handle;
    } else if (libusb_open(device, &handle) == 0) {
        ownHandle = true;
    }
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

std::vector<UsbDeviceInfo> LibusbBus::PresentDevices() {
    Lock lock(m_mutex);
    ParkIfStopped(lock);
    return PresentDevicesLocked();
}

std::vector<UsbDeviceInfo> LibusbBus::PresentDevicesLocked() {
    std::vector<UsbDeviceInfo> devices;
    if (m_context == nullptr) return devices;
    libusb_device** raw = nullptr;
    ssize_t count = libusb_get_device_list(m_context, &raw);
    if (count < 0) return devices;
    std::unique_ptr<libusb_device*, ListDeleter> list(raw);
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor descriptor;
        if (libusb_get_device_descriptor(raw[i], &descriptor) != 0) continue;
        UsbDeviceInfo info;
        info.vendorId = descriptor.idVendor;
        info.productId = descriptor.idProduct;
        info.bus = libusb_get_bus_number(raw[i]);
        info.address = libusb_get_device_address(raw[i]);
        info.serial = SerialOf(raw[i], descriptor);
        info.instance = InstanceFromSerial(info.serial, BusPlace(raw[i]));
        info.path = MakeDevicePath(info.vendorId, info.productId, info.instance);
        devices.push_back(std::move(info));
    }
    return devices;
}

std::unique_ptr<IDeviceInterfaceList> LibusbBus::GetPresentInterfaces(
    const InterfaceClassGuid& interfaceClass) {
    if (m_context == nullptr) return nullptr;
    if (std::memcmp(&interfaceClass, &kGuidDevInterfaceUsbDevice, sizeof interfaceClass) != 0) {
        return std::make_unique<UsbInterfaceList>(std::vector<UsbDeviceInfo>{});
    }
    return std::make_unique<UsbInterfaceList>(PresentDevices());
}

libusb_device* LibusbBus::FindDevice(const WString& devicePath) {
    if (m_context == nullptr) return nullptr;
    libusb_device** raw = nullptr;
    ssize_t count = libusb_get_device_list(m_context, &raw);
    if (count < 0) return nullptr;
    std::unique_ptr<libusb_device*, ListDeleter> list(raw);
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor descriptor;
        if (libusb_get_device_descriptor(raw[i], &descriptor) != 0) continue;
        WString path =
            MakeDevicePath(descriptor.idVendor, descriptor.idProduct,
                           InstanceFromSerial(SerialOf(raw[i], descriptor), BusPlace(raw[i])));
        if (EqualsNoCase(path, devicePath)) return libusb_ref_device(raw[i]);
    }
    return nullptr;
}

LibusbBus::OpenDevice* LibusbBus::Attach(libusb_device* device, int& error) {
    error = 0;
    const std::pair<int, int> key(libusb_get_bus_number(device), libusb_get_device_address(device));
    auto found = m_devices.find(key);
    if (found != m_devices.end()) return found->second.get();
    auto open = std::make_unique<OpenDevice>();
    open->key = key;
    error = libusb_open(device, &open->handle);
    if (error != 0) return nullptr;
    open->printer = FindPrinterInterface(device);
    OpenDevice* result = open.get();
    m_devices[key] = std::move(open);
    return result;
}

void LibusbBus::Detach(OpenDevice* device) {
    if (device->handles > 0) return;
    if (device->claimed) {
        // With auto-detach on, releasing binds the kernel driver again.
        libusb_release_interface(device->handle, device->printer.number);
        device->claimed = false;
    }
    libusb_close(device->handle);
    m_devices.erase(device->key);
}

bool LibusbBus::ShareConflict(const OpenHandle& wanted) const {
    for (const auto& entry : m_handles) {
        const OpenHandle& other = *entry.second;
        if (other.device != wanted.device || other.target != wanted.target) continue;
        if ((wanted.access & ~other.share) != 0 || (other.access & ~wanted.share) != 0) return true;
    }
    return false;
}

Handle LibusbBus::OpenExisting(const WString& path, unsigned access, unsigned share) {
    Lock lock(m_mutex);
    ParkIfStopped(lock);
    m_bLastOpenDenied = false;
    const ParsedPath parsed = SplitPipe(path);
    libusb_device* device = FindDevice(parsed.devicePath);
    if (device == nullptr) return kInvalidHandle;
    int error = 0;
    OpenDevice* open = Attach(device, error);
    libusb_unref_device(device);
    if (open == nullptr) {
        m_bLastOpenDenied = error == LIBUSB_ERROR_ACCESS;
        return kInvalidHandle;
    }
    auto handle = std::make_unique<OpenHandle>();
    handle->device = open;
    handle->target = parsed.target;
    handle->access = access;
    handle->share = share;
    bool ok = !ShareConflict(*handle);
    if (ok && parsed.target == PathTarget::kDevice && !open->claimed) {
        // Held by another program when its printer interface is claimed
        // elsewhere, or when a program prints through the kernel's printer
        // driver; an idle kernel driver does not count, it is detached when
        // the pipes open.
        int number = open->printer.number < 0 ? 0 : open->printer.number;
        if (libusb_kernel_driver_active(open->handle, number) == 1) {
            ok = !KernelPrinterNodeBusy(libusb_get_device(open->handle), open->handle, number);
        } else {
            int claim = libusb_claim_interface(open->handle, number);
            if (claim == 0) {
                libusb_release_interface(open->handle, number);
            } else if (claim == LIBUSB_ERROR_BUSY || claim == LIBUSB_ERROR_NO_DEVICE) {
                ok = false;
            }
        }
    } else if (ok && parsed.target != PathTarget::kDevice) {
        int endpoint = parsed.target == PathTarget::kWritePipe ? open->printer.outEndpoint
                                                               : open->printer.inEndpoint;
        ok = endpoint >= 0;
        if (ok && !open->claimed &&
            libusb_kernel_driver_active(open->handle, open->printer.number) == 1 &&
            KernelPrinterNodeBusy(libusb_get_device(open->handle), open->handle,
                                  open->printer.number)) {
            ok = false;
        }
        if (ok && !open->claimed) {
            libusb_set_auto_detach_kernel_driver(open->handle, 1);
            int claim = libusb_claim_interface(open->handle, open->printer.number);
            ok = claim == 0;
            open->claimed = ok;
            if (claim == LIBUSB_ERROR_ACCESS) m_bLastOpenDenied = true;
        }
    }
    if (!ok) {
        Detach(open);
        return kInvalidHandle;
    }
    ++open->handles;
    if (parsed.target != PathTarget::kDevice) ++open->pipes;
    Handle id = m_nextHandle++;
    m_handles[id] = std::move(handle);
    return id;
}

bool LibusbBus::Read(Handle handle, void* buffer, std::uint32_t capacity, std::uint32_t& received) {
    Lock lock(m_mutex);
    ParkIfStopped(lock);
    received = 0;
    auto found = m_handles.find(handle);
    if (found == m_handles.end()) return false;
    OpenHandle& h = *found->second;
    if (h.target != PathTarget::kReadPipe || (h.access & kAccessRead) == 0) return false;
    // An answer is only read once everything sent before it has arrived.
    WaitForQueued(lock, 0);
    auto* out = static_cast<std::uint8_t*>(buffer);
    if (!h.pending.empty()) {
        received = static_cast<std::uint32_t>(std::min<std::size_t>(capacity, h.pending.size()));
        std::copy_n(h.pending.begin(), received, out);
        h.pending.erase(h.pending.begin(), h.pending.begin() + received);
        return true;
    }
    if (capacity == 0) return true;
    // A bulk IN transfer must take whole packets; what does not fit the
    // caller's buffer waits for the next read.
    const std::uint32_t packet = static_cast<std::uint32_t>(h.device->printer.inPacketSize);
    std::vector<std::uint8_t> data((capacity + packet - 1) / packet * packet);
    int transferred = 0;
    int r = BulkTransfer(lock, *h.device, h.device->printer.inEndpoint, data.data(),
                         static_cast<int>(data.size()), transferred,
                         ReadTimeoutMs(h.timeouts, capacity));
    if (r != 0 && r != LIBUSB_ERROR_TIMEOUT) return false;
    const std::uint32_t got = static_cast<std::uint32_t>(std::max(transferred, 0));
    received = std::min(got, capacity);
    std::copy_n(data.begin(), received, out);
    h.pending.assign(data.begin() + received, data.begin() + got);
    return true;
}

bool LibusbBus::Write(Handle handle, const void* buffer, std::uint32_t length,
                      std::uint32_t& accepted) {
    Lock lock(m_mutex);
    ParkIfStopped(lock);
    accepted = 0;
    auto found = m_handles.find(handle);
    if (found == m_handles.end()) return false;
    OpenHandle& h = *found->second;
    if (h.target != PathTarget::kWritePipe || (h.access & kAccessWrite) == 0) return false;
    if (length == 0) return true;
    if (h.queuing) {
        // No write after a failed one: what is still queued is cancelled.
        if (!m_queueFailed) WaitForQueued(lock, kQueuedWritesInFlight - 1);
        if (m_queueFailed) {
            CancelQueued(lock);
            return false;
        }
        auto* copy = static_cast<unsigned char*>(std::malloc(length));
        libusb_transfer* transfer = copy != nullptr ? libusb_alloc_transfer(0) : nullptr;
        if (transfer == nullptr) {
            std::free(copy);
            return false;
        }
        std::memcpy(copy, buffer, length);
        libusb_fill_bulk_transfer(transfer, h.device->handle,
                                  static_cast<unsigned char>(h.device->printer.outEndpoint), copy,
                                  static_cast<int>(length), OnQueuedWriteEnded, this,
                                  WriteTimeoutMs(h.timeouts, length));
        transfer->flags = LIBUSB_TRANSFER_FREE_BUFFER;
        if (libusb_submit_transfer(transfer) != 0) {
            libusb_free_transfer(transfer);
            m_queueFailed = true;
            CancelQueued(lock);
            return false;
        }
        m_queued.insert(transfer);
        accepted = length;
        return true;
    }
    int transferred = 0;
    int r = BulkTransfer(lock, *h.device, h.device->printer.outEndpoint,
                         const_cast<unsigned char*>(static_cast<const unsigned char*>(buffer)),
                         static_cast<int>(std::min<std::uint32_t>(length, 0x7FFFFFFF)), transferred,
                         WriteTimeoutMs(h.timeouts, length));
    accepted = static_cast<std::uint32_t>(std::max(transferred, 0));
    if (r == 0) return true;
    return r == LIBUSB_ERROR_TIMEOUT && accepted > 0;
}

bool LibusbBus::Close(Handle handle) {
    Lock lock(m_mutex);
    ParkIfStopped(lock);
    auto found = m_handles.find(handle);
    if (found != m_handles.end() && found->second->queuing) {
        CancelQueued(lock);
        found = m_handles.find(handle);
        if (found != m_handles.end()) found->second->queuing = false;
    }
    return CloseLocked(handle);
}

void LibusbBus::BeginQueuedWrites(Handle handle) {
    Lock lock(m_mutex);
    ParkIfStopped(lock);
    auto found = m_handles.find(handle);
    if (found == m_handles.end() || found->second->target != PathTarget::kWritePipe) return;
    found->second->queuing = true;
    m_queueFailed = false;
}

bool LibusbBus::EndQueuedWrites(Handle handle) {
    Lock lock(m_mutex);
    ParkIfStopped(lock);
    WaitForQueued(lock, 0);
    const bool allArrived = !m_queueFailed;
    m_queueFailed = false;
    auto found = m_handles.find(handle);
    if (found == m_handles.end()) return false;
    found->second->queuing = false;
    return allArrived;
}

void LIBUSB_CALL LibusbBus::OnQueuedWriteEnded(libusb_transfer* transfer) {
    // Runs inside the event handling of WaitForQueued, which let the lock go.
    auto* bus = static_cast<LibusbBus*>(transfer->user_data);
    Lock lock(bus->m_mutex);
    if (transfer->status != LIBUSB_TRANSFER_COMPLETED ||
        transfer->actual_length != transfer->length) {
        bus->m_queueFailed = true;
    }
    bus->m_queued.erase(transfer);
    libusb_free_transfer(transfer);
    bus->m_transferEnded.notify_all();
}

void LibusbBus::WaitForQueued(Lock& lock, std::size_t left) {
    while (m_queued.size() > left) {
        lock.unlock();
        timeval slice{0, 100 * 1000};
        const int handled = libusb_handle_events_timeout_completed(m_context, &slice, nullptr);
        lock.lock();
        // As for one transfer: when the event loop fails, give the queue up,
        // but wait for every transfer to end all the same.
        if (handled < 0 && handled != LIBUSB_ERROR_INTERRUPTED) {
            m_queueFailed = true;
            for (libusb_transfer* transfer : m_queued) libusb_cancel_transfer(transfer);
        }
    }
    ParkIfStopped(lock);
}

void LibusbBus::CancelQueued(Lock& lock) {
    for (libusb_transfer* transfer : m_queued) libusb_cancel_transfer(transfer);
    WaitForQueued(lock, 0);
}

bool LibusbBus::CloseLocked(Handle handle) {
    auto found = m_handles.find(handle);
    if (found == m_handles.end()) return false;
    OpenDevice* device = found->second->device;
    const bool pipe = found->second->target != PathTarget::kDevice;
    m_handles.erase(found);
    --device->handles;
    if (pipe && --device->pipes == 0 && device->claimed) {
        libusb_release_interface(device->handle, device->printer.number);
        device->claimed = false;
    }
    Detach(device);
    return true;
}

bool LibusbBus::GetCommTimeouts(Handle handle, CommTimeouts& timeouts) {
    Lock lock(m_mutex);
    ParkIfStopped(lock);
    auto found = m_handles.find(handle);
    if (found == m_handles.end() || found->second->target == PathTarget::kDevice) return false;
    timeouts = found->second->timeouts;
    return true;
}

bool LibusbBus::SetCommTimeouts(Handle handle, const CommTimeouts& timeouts) {
    Lock lock(m_mutex);
    ParkIfStopped(lock);
    auto found = m_handles.find(handle);
    if (found == m_handles.end() || found->second->target == PathTarget::kDevice) return false;
    found->second->timeouts = timeouts;
    return true;
}

void LibusbBus::ReleaseAll() {
    Lock lock(m_mutex);
    ParkIfStopped(lock);
    ReleaseAllLocked();
}

void LibusbBus::ReleaseAllLocked() {
    while (!m_handles.empty()) CloseLocked(m_handles.begin()->first);
}

void LibusbBus::ReleaseForStop() {
    Lock lock(m_mutex);
    m_stopped = true;
    if (m_inFlight != nullptr || !m_queued.empty()) {
        // The program's thread handles libusb's events and sees the
        // cancellation end its transfers; only then is the interface free.
        if (m_inFlight != nullptr) libusb_cancel_transfer(m_inFlight);
        for (libusb_transfer* transfer : m_queued) libusb_cancel_transfer(transfer);
        m_transferEnded.wait_for(lock, kCancelBound,
                                 [this] { return m_inFlight == nullptr && m_queued.empty(); });
    }
    ReleaseAllLocked();
}

void LibusbBus::ParkIfStopped(Lock& lock) {
    if (!m_stopped) return;
    lock.unlock();
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

int LibusbBus::BulkTransfer(Lock& lock, OpenDevice& device, int endpoint, unsigned char* data,
                            int length, int& transferred, unsigned timeoutMs) {
    transferred = 0;
    libusb_transfer* transfer = libusb_alloc_transfer(0);
    if (transfer == nullptr) return LIBUSB_ERROR_NO_MEM;
    int ended = 0;
    libusb_fill_bulk_transfer(transfer, device.handle, static_cast<unsigned char>(endpoint), data,
                              length, OnTransferEnded, &ended, timeoutMs);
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
