/*
 * Plays a USB printer behind a umockdev device node, so that libusb runs unchanged against it. The
 * constructor lays out the sysfs device and the node, then hooks three callbacks that share one
 * State under its mutex. A request enters at OnIoctl and is answered in HandleIoctl: bulk OUT data
 * goes to the simulated printer when it is submitted, while a bulk IN transfer waits in a queue
 * and is filled when the host reaps it. Tests look at copies of the log through Log and WaitFor,
 * which is woken after each request. The testbed must go before the printers, since its callbacks
 * hold plain pointers to their State.
 */
#include "platform/linux/tests/fake_usb_printer.h"

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <umockdev.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <stdexcept>

#include "platform/sim/sim_bus.h"
#include "platform/sim/sim_clock.h"

namespace linux_test {

namespace {

// Bit 7 of an endpoint address marks the direction towards the host, so 0x82 is IN endpoint 2. The
// tests against 0x80 further down rely on this.
constexpr unsigned kOutEndpoint = 0x01;
constexpr unsigned kInEndpoint = 0x82;

// USB descriptors are little-endian: 512 (0x0200) is stored as 00 02.
void PutLe16(std::vector<std::uint8_t>& out, unsigned value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// Device descriptor, then one configuration with one printer-class
// interface and its bulk endpoints, as sysfs's "descriptors" shows them.
std::vector<std::uint8_t> Descriptors(const FakePrinterSpec& spec) {
    std::vector<std::uint8_t> d;
    d.insert(d.end(), {18, 1});
    PutLe16(d, 0x0200);
    d.insert(d.end(), {0, 0, 0, 64});
    PutLe16(d, spec.vendorId);
    PutLe16(d, spec.productId);
    PutLe16(d, 0x0100);
    // String indexes for maker, product and serial, then the number of configurations.
    // StringDescriptor must answer the same indexes.
    d.insert(d.end(), {1, 2, 3, 1});
    int endpoints = (spec.hasOutEndpoint ? 1 : 0) + (spec.hasInEndpoint ? 1 : 0);
    d.insert(d.end(), {9, 2});
    // The total covers the configuration, interface and endpoint descriptors together: 9 + 9 + 7 *
    // 2 = 32 with both endpoints. It must match the bytes that follow, because a parser uses it to
    // find the end.
    PutLe16(d, 9 + 9 + 7 * endpoints);
    d.insert(d.end(), {1, 1, 0, 0xC0, 50});
    // Interface 0, setting 0, class 7 (printer). The ioctl handler accepts claims for interface
    // number 0 only, so the two must agree.
    d.insert(d.end(), {9, 4, 0, 0, static_cast<std::uint8_t>(endpoints), 7, 1, 2, 0});
    if (spec.hasOutEndpoint) {
        d.insert(d.end(), {7, 5, kOutEndpoint, 2});
        PutLe16(d, 512);
        d.push_back(0);
    }
    if (spec.hasInEndpoint) {
        d.insert(d.end(), {7, 5, kInEndpoint, 2});
        PutLe16(d, 512);
        d.push_back(0);
    }
    return d;
}

// A transfer submitted and not yet reaped. It owns one reference to urbData, and urb points into
// that object's memory, so whoever removes an entry must drop the reference and not touch urb
// afterwards.
struct PendingUrb {
    UMockdevIoctlClient* client = nullptr;
    UMockdevIoctlData* urbData = nullptr;  // referenced
    usbdevfs_urb* urb = nullptr;
    bool completed = false;
};

// Translates the test's wishes into the simulator's configuration. The stall, the busy interface
// and the kernel driver are not passed on, as they belong to the USB side and are played by
// HandleIoctl.
platform::sim::PrinterConfig PrinterModel(const FakePrinterSpec& spec) {
    platform::sim::PrinterConfig config;
    config.device.vendorId = spec.vendorId;
    config.device.productId = spec.productId;
    config.device.serial = platform::WString(spec.serial.begin(), spec.serial.end());
    config.version = spec.version;
    config.versionAfterUpgrade = spec.versionAfterUpgrade;
    if (spec.silent) config.fault = platform::sim::PrinterFault::kSilent;
    // Zero means the printer is never unplugged, so the model's own default is left in place.
    if (spec.unplugAfterFirmwareBytes != 0) {
        config.disconnectAtFirmwareByte = spec.unplugAfterFirmwareBytes;
    }
    return config;
}

}  // namespace

// Everything the callbacks and the test thread share. The callbacks get its bare address, so it
// lives on the heap and must stay there for as long as the testbed can call.
struct FakeUsbPrinter::State {
    explicit State(const FakePrinterSpec& fakeSpec)
        : spec(fakeSpec), printer(PrinterModel(fakeSpec), clock) {}

    FakePrinterSpec spec;
    std::string devnode;
    std::string syspath;
    UMockdevIoctlBase* handler = nullptr;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    // The USB side of what the printer saw; the rest comes from the model.
    FakePrinterLog usbLog;
    // Declared before the printer because members are built in this order and the printer's
    // constructor is given the clock.
    platform::sim::VirtualClock clock;
    platform::sim::SimPrinter printer;
    // The client that holds interface 0, or null. It changes together with usbLog.claimed.
    UMockdevIoctlClient* claimer = nullptr;
    // Set when a host request unbinds the kernel driver. A reconnect succeeds only while it is
    // set, so a driver that was never bound cannot be bound by accident.
    bool driverDetached = false;
    // In order of submission; reaping searches from the front, so the oldest finished transfer is
    // returned first.
    std::deque<PendingUrb> urbs;

    bool Unplugged() const { return !printer.Present(); }

    // Joins the USB side's log with what the model recorded. The caller must hold the mutex, since
    // both change while a request is handled.
    FakePrinterLog Snapshot() const {
        FakePrinterLog log = usbLog;
        const std::string request = "REQ,";
        for (const std::string& frame : printer.Requests()) {
            // Requests are logged without their prefix: "REQ,STA,VRS" becomes "STA,VRS". A frame
            // that does not start with it is kept whole, so that a test can see it.
            log.commands.push_back(frame.rfind(request, 0) == 0 ? frame.substr(request.size())
                                                                : frame);
        }
        log.firmwareBytes = printer.FirmwareBytesReceived();
        log.firmwareComplete = printer.TransfersCompleted() > 0;
        log.upgraded = printer.UpgradeOrdered();
        log.unplugged = Unplugged();
        for (const PendingUrb& pending : urbs) {
            if (pending.urb->type == USBDEVFS_URB_TYPE_BULK && (pending.urb->endpoint & 0x80) &&
                !pending.completed) {
                ++log.readsWaiting;
            }
        }
        return log;
    }
};

namespace {

using State = FakeUsbPrinter::State;

void Complete(UMockdevIoctlClient* client, long result, int error) {
    umockdev_ioctl_client_complete(client, result, error);
}

// Fetches the memory that a pointer inside the client's argument refers to, as the client may be
// another process. Null means it could not be read; callers then return FALSE and leave the
// request unanswered.
UMockdevIoctlData* Resolve(UMockdevIoctlData* data, std::size_t offset, std::size_t length) {
    GError* error = nullptr;
    UMockdevIoctlData* child = umockdev_ioctl_data_resolve(data, offset, length, &error);
    if (error != nullptr) g_error_free(error);
    return child;
}

// Builds a string descriptor: a length byte, type 3, then each character as UTF-16. "TS000001"
// gives 2 + 2 * 8 = 18 bytes. Index 0 lists the languages instead, here 0x0409 for US English. The
// length byte limits a text to 126 characters.
std::string StringDescriptor(const State& s, unsigned index) {
    std::string out;
    if (index == 0) return std::string("\x04\x03\x09\x04", 4);
    std::string text = index == 3 ? s.spec.serial : index == 2 ? "Card Printer" : "Tessivon";
    out.push_back(static_cast<char>(2 + 2 * text.size()));
    out.push_back(3);
    for (char c : text) {
        out.push_back(c);
        out.push_back(0);
    }
    return out;
}

// Fills a waiting IN transfer from the printer's answer; true when the URB
// is ready to be reaped.
bool TryFinish(State& s, PendingUrb& p) {
    if (p.completed) return true;
    // An unfinished OUT transfer is one the printer stalled on. Nothing here can complete it; it
    // waits for the host's discard.
    if (!(p.urb->endpoint & 0x80)) return false;
    if (s.printer.Waiting() == 0) return false;
    const std::uint32_t n =
        s.printer.HostRead(static_cast<std::uint8_t*>(p.urb->buffer),
                           static_cast<std::uint32_t>(std::max(p.urb->buffer_length, 0)));
    p.urb->actual_length = static_cast<int>(n);
    p.urb->status = 0;
    p.completed = true;
    return true;
}

gboolean HandleIoctl(State& s, UMockdevIoctlClient* client);

// Holds the lock for the whole request, so a snapshot never shows one half done, and wakes WaitFor
// after each request, whatever its outcome.
gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer userData) {
    State& s = *static_cast<State*>(userData);
    std::lock_guard<std::mutex> lock(s.mutex);
    const gboolean handled = HandleIoctl(s, client);
    s.changed.notify_all();
    return handled;
}

// Called with the mutex held. Each path either completes the client once and returns TRUE, or
// returns FALSE without completing because the client's memory could not be resolved. Failures the
// host should see are completed with -1 and an errno.
gboolean HandleIoctl(State& s, UMockdevIoctlClient* client) {
    unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);

    if (request == USBDEVFS_GET_CAPABILITIES) {
        UMockdevIoctlData* caps = Resolve(arg, 0, sizeof(std::uint32_t));
        if (caps == nullptr) return FALSE;
        // The last flag promises that finished transfers can still be collected after an unplug.
        // The reap branch keeps that promise by searching the queue before it reports ENODEV.
        std::uint32_t value = USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                              USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
        std::memcpy(caps->data, &value, sizeof value);
        Complete(client, 0, 0);
        return TRUE;
    }
    if (request == USBDEVFS_GETDRIVER) {
        UMockdevIoctlData* d = Resolve(arg, 0, sizeof(usbdevfs_getdriver));
        if (d == nullptr) return FALSE;
        auto* gd = reinterpret_cast<usbdevfs_getdriver*>(d->data);
        if (s.Unplugged()) {
            Complete(client, -1, ENODEV);
        } else if (s.usbLog.kernelDriverBound && gd->interface == 0) {
            // libusb takes any name other than "usbfs" for a kernel driver, so this answer tells
            // the host there is something to detach, and "usbfs" below tells it there is not.
            std::snprintf(gd->driver, sizeof gd->driver, "usblp");
            Complete(client, 0, 0);
        } else if (s.claimer != nullptr && gd->interface == 0) {
            std::snprintf(gd->driver, sizeof gd->driver, "usbfs");
            Complete(client, 0, 0);
        } else {
            Complete(client, -1, ENODATA);
        }
        return TRUE;
    }
    if (request == USBDEVFS_CLAIMINTERFACE || request == USBDEVFS_DISCONNECT_CLAIM) {
        UMockdevIoctlData* d =
            Resolve(arg, 0,
                    request == USBDEVFS_CLAIMINTERFACE ? sizeof(unsigned)
                                                       : sizeof(usbdevfs_disconnect_claim));
        if (d == nullptr) return FALSE;
        unsigned iface = 0;
        // Both argument structures start with the interface number, so one copy serves either
        // request.
        std::memcpy(&iface, d->data, sizeof iface);
        if (s.Unplugged()) {
            Complete(client, -1, ENODEV);
        } else if (iface != 0) {
            Complete(client, -1, ENOENT);
        } else if (s.spec.heldByOther || (s.claimer != nullptr && s.claimer != client)) {
            // Another program's claim refuses both kinds of request and leaves the kernel driver
            // as it was. A client that claims again what it already holds succeeds.
            Complete(client, -1, EBUSY);
        } else if (s.usbLog.kernelDriverBound && request == USBDEVFS_CLAIMINTERFACE) {
            Complete(client, -1, EBUSY);
        } else {
            // A plain claim was refused above while the driver is bound, so here it is the
            // combined request that unbinds the driver and claims in one step.
            if (s.usbLog.kernelDriverBound) {
                s.usbLog.kernelDriverBound = false;
                s.driverDetached = true;
                ++s.usbLog.driverDetaches;
            }
            s.claimer = client;
            s.usbLog.claimed = true;
            Complete(client, 0, 0);
        }
        return TRUE;
    }
    if (request == USBDEVFS_RELEASEINTERFACE) {
        // Releasing does not bring the kernel driver back. The host has to ask for that with
        // USBDEVFS_CONNECT, and driverReattaches shows whether it did.
        if (s.claimer == client) {
            s.claimer = nullptr;
            s.usbLog.claimed = false;
            Complete(client, 0, 0);
        } else {
            Complete(client, -1, EINVAL);
        }
        return TRUE;
    }
    // This request wraps another one meant for the interface's driver; connect and disconnect are
    // the two answered. ENODATA reports that there was nothing to bind or unbind.
    if (request == USBDEVFS_IOCTL) {
        UMockdevIoctlData* d = Resolve(arg, 0, sizeof(usbdevfs_ioctl));
        if (d == nullptr) return FALSE;
        auto* io = reinterpret_cast<usbdevfs_ioctl*>(d->data);
        if (io->ioctl_code == static_cast<int>(USBDEVFS_CONNECT) && s.driverDetached) {
            s.driverDetached = false;
            s.usbLog.kernelDriverBound = true;
            ++s.usbLog.driverReattaches;
            Complete(client, 0, 0);
        } else if (io->ioctl_code == static_cast<int>(USBDEVFS_DISCONNECT) &&
                   s.usbLog.kernelDriverBound) {
            s.usbLog.kernelDriverBound = false;
            s.driverDetached = true;
            ++s.usbLog.driverDetaches;
            Complete(client, 0, 0);
        } else {
            Complete(client, -1, ENODATA);
        }
        return TRUE;
    }
    if (request == USBDEVFS_SUBMITURB) {
        if (s.Unplugged()) {
            Complete(client, -1, ENODEV);
            return TRUE;
        }
        UMockdevIoctlData* urbData = Resolve(arg, 0, sizeof(usbdevfs_urb));
        if (urbData == nullptr) return FALSE;
        auto* urb = reinterpret_cast<usbdevfs_urb*>(urbData->data);
        UMockdevIoctlData* buffer = nullptr;
        if (urb->buffer_length > 0) {
            // Resolving swaps the pointer in the URB for a local copy, which is why urb->buffer
            // can be read and written directly below. A transfer of length 0 skips this, and its
            // pointer must not be followed.
            buffer = Resolve(urbData, offsetof(usbdevfs_urb, buffer), urb->buffer_length);
            if (buffer == nullptr) return FALSE;
        }
        PendingUrb p;
        p.client = client;
        // The URB outlives this request, as the host collects it with a later one, so the queue
        // needs a reference of its own.
        p.urbData = static_cast<UMockdevIoctlData*>(g_object_ref(urbData));
        p.urb = urb;
        auto* bytes = static_cast<std::uint8_t*>(urb->buffer);
        if (urb->type == USBDEVFS_URB_TYPE_CONTROL) {
            // Only GET_DESCRIPTOR for strings is asked of this printer.
            unsigned requestType = bytes[0], req = bytes[1];
            // The first 8 bytes are the setup packet and the data follows them. A value of 0x0303
            // asks for descriptor type 3 (string), index 3, which is the serial.
            unsigned value = bytes[2] | (bytes[3] << 8);
            unsigned length = bytes[6] | (bytes[7] << 8);
            urb->status = 0;
            urb->actual_length = 0;
            if (requestType == 0x80 && req == 6 && (value >> 8) == 3) {
                std::string desc = StringDescriptor(s, value & 0xFF);
                // The host often asks for more than there is, or first for a few bytes to learn
                // the length, so the answer is the shorter of the two.
                std::size_t n = std::min<std::size_t>(desc.size(), length);
                std::memcpy(bytes + 8, desc.data(), n);
                urb->actual_length = static_cast<int>(n);
            } else {
                // An unsupported control request is a stall: the submission itself succeeds and
                // the host finds the error when it reaps the transfer.
                urb->status = -EPIPE;
            }
            p.completed = true;
        } else if (urb->type != USBDEVFS_URB_TYPE_BULK ||
                   (urb->endpoint == kInEndpoint && !s.spec.hasInEndpoint) ||
                   (urb->endpoint == kOutEndpoint && !s.spec.hasOutEndpoint) ||
                   (urb->endpoint != kInEndpoint && urb->endpoint != kOutEndpoint)) {
            // This URB never enters the queue, so the reference just taken is dropped here.
            g_object_unref(p.urbData);
            Complete(client, -1, ENOENT);
            return TRUE;
        } else if (!(urb->endpoint & 0x80)) {
            const std::size_t length = static_cast<std::size_t>(urb->buffer_length);
            // Logs what the host offered in this URB, even if the printer takes less. A host
            // transfer split into several URBs leaves several entries.
            s.usbLog.outTransferSizes.push_back(length);
            std::size_t room = length;
            if (s.spec.stallAfterBytes != 0) {
                // Cuts the transfer at the stall point. With a limit of 1000 and 600 bytes taken,
                // a 512-byte write has room for 400; taken then differs from length and the URB
                // stays in flight. Later writes get room 0.
                room = s.usbLog.bytesTaken >= s.spec.stallAfterBytes
                           ? 0
                           : std::min<std::uint64_t>(length,
                                                     s.spec.stallAfterBytes - s.usbLog.bytesTaken);
            }
            std::uint32_t taken = 0;
            const bool ok =
                room == 0 || s.printer.HostWrite(bytes, static_cast<std::uint32_t>(room), taken);
            s.usbLog.bytesTaken += taken;
            urb->actual_length = static_cast<int>(taken);
            // A printer gone is a device gone; any other refusal stalls the pipe.
            urb->status = s.Unplugged() ? -ESHUTDOWN : ok ? 0 : -EPIPE;
            // What the stalled printer did not take stays in flight until
            // the host cancels it.
            p.completed = !ok || taken == length;
        } else {
            // Nothing is read yet: TryFinish fills the transfer once the printer has an answer,
            // and until then it counts in readsWaiting.
            urb->actual_length = 0;
            urb->status = 0;
        }
        s.urbs.push_back(p);
        // The submission succeeds even if the transfer failed, because usbfs reports a transfer's
        // own error in its status when it is reaped.
        Complete(client, 0, 0);
        return TRUE;
    }
    if (request == USBDEVFS_REAPURBNDELAY) {
        for (auto it = s.urbs.begin(); it != s.urbs.end(); ++it) {
            // Skips other clients' transfers and those still waiting, so a stalled write does not
            // hold back an answer that came in behind it.
            if (it->client != client || !TryFinish(s, *it)) continue;
            UMockdevIoctlData* target = Resolve(arg, 0, sizeof(void*));
            if (target == nullptr) return FALSE;
            // Hands the client its own URB back, now with status, length and data filled in. The
            // queue's reference may go only after this call, which still uses the object.
            umockdev_ioctl_data_set_ptr(target, 0, it->urbData);
            g_object_unref(it->urbData);
            s.urbs.erase(it);
            Complete(client, 0, 0);
            return TRUE;
        }
        // EAGAIN means that nothing is ready yet. After an unplug it becomes ENODEV, but only once
        // no finished transfer is left to collect.
        Complete(client, -1, s.Unplugged() ? ENODEV : EAGAIN);
        return TRUE;
    }
    if (request == USBDEVFS_DISCARDURB) {
        // The argument is the URB's address in the client.
        gulong address = 0;
        std::memcpy(&address, arg->data, std::min<std::size_t>(sizeof address, arg->data_len));
        for (auto& p : s.urbs) {
            // Compares the address in the client, since the local copy lies elsewhere. A transfer
            // that already finished cannot be discarded and gets EINVAL; the host still reaps it
            // as usual.
            if (p.client == client && p.urbData->client_addr == address && !p.completed) {
                if (p.urb->type == USBDEVFS_URB_TYPE_BULK) ++s.usbLog.transfersCancelled;
                // The discarded transfer stays queued with this status until it is reaped. Its
                // actual_length is kept, so the host learns how much a stalled printer took.
                p.urb->status = -ENOENT;
                p.completed = true;
                Complete(client, 0, 0);
                return TRUE;
            }
        }
        Complete(client, -1, EINVAL);
        return TRUE;
    }
    // Accepted without effect: no state changes, and transfers in flight stay as they are.
    if (request == USBDEVFS_SETCONFIGURATION || request == USBDEVFS_CLEAR_HALT ||
        request == USBDEVFS_RESETEP) {
        Complete(client, 0, 0);
        return TRUE;
    }
    // ENOTTY is the usual answer to an ioctl that a device does not know.
    Complete(client, -1, ENOTTY);
    return TRUE;
}

void OnConnected(UMockdevIoctlBase*, UMockdevIoctlClient*, gpointer userData) {
    State& s = *static_cast<State*>(userData);
    std::lock_guard<std::mutex> lock(s.mutex);
    ++s.usbLog.clientsConnected;
}

// Does what the kernel does when a device node is closed: the claim ends and the client's
// transfers are dropped. A detached kernel driver stays detached, so a test can tell whether the
// program put it back before it ended.
void OnVanished(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer userData) {
    State& s = *static_cast<State*>(userData);
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.claimer == client) {
        s.claimer = nullptr;
        s.usbLog.claimed = false;
    }
    for (auto it = s.urbs.begin(); it != s.urbs.end();) {
        if (it->client == client) {
            g_object_unref(it->urbData);
            it = s.urbs.erase(it);
        } else {
            ++it;
        }
    }
    s.changed.notify_all();
}

}  // namespace

FakeUsbBus::FakeUsbBus() : m_testbed(umockdev_testbed_new()) {
    // Without the wrapper's preloaded library, libusb would see the machine's real devices instead
    // of the testbed.
    if (!umockdev_in_mock_environment())
        throw std::runtime_error("run this test through umockdev-wrapper");
}

FakeUsbBus::~FakeUsbBus() {
    // The testbed's worker calls into the printers until it is gone.
    g_object_unref(m_testbed);
    m_printers.clear();
}

// Each printer is held by pointer, so the returned reference stays valid when the vector grows.
// Device numbers are never reused within a bus.
FakeUsbPrinter& FakeUsbBus::AddPrinter(const FakePrinterSpec& spec) {
    m_printers.push_back(std::make_unique<FakeUsbPrinter>(m_testbed, spec, m_nextDevnum++));
    return *m_printers.back();
}

// Sends the event and nothing more: after "remove" the sysfs entry and the emulation are still
// there. A printer that really stops answering needs unplugAfterFirmwareBytes.
void FakeUsbBus::Announce(const FakeUsbPrinter& printer, const char* action) {
    umockdev_testbed_uevent(m_testbed, printer.SysPath().c_str(), action);
}

std::string FakeUsbBus::RootDir() const {
    gchar* dir = umockdev_testbed_get_root_dir(m_testbed);
    std::string out(dir);
    g_free(dir);
    return out;
}

// Covers what exists at the time of the call, so the printers must be added first.
void FakeUsbBus::OpenToEveryone() {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path root = RootDir();
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::end(it);
         it.increment(ec)) {
        // Permissions are set through a link on its target, which is handled where it really lies.
        if (it->is_symlink(ec)) continue;
        // Connecting to a socket needs write permission; for files and folders reading and
        // entering are enough.
        fs::perms add = it->is_socket(ec) ? fs::perms::others_all
                                          : fs::perms::others_read | fs::perms::others_exec;
        fs::permissions(it->path(), add, fs::perm_options::add, ec);
    }
    // The preload library makes its uevent sockets in the root folder.
    fs::permissions(root, fs::perms::others_all | fs::perms::sticky_bit, fs::perm_options::add, ec);
    for (auto& p : m_printers) {
        // The walk above has just opened these nodes to others as well, so their owner-only mode
        // is put back last.
        if (!p->Spec().rootOnly) continue;
        fs::permissions(root / p->DevNode().substr(1),
                        fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace,
                        ec);
    }
}

FakeUsbPrinter::FakeUsbPrinter(UMockdevTestbed* testbed, const FakePrinterSpec& spec, int devnum)
    : m_state(std::make_unique<State>(spec)) {
    State& s = *m_state;
    s.usbLog.kernelDriverBound = spec.kernelDriverBound;
    char devnode[64];
    // Bus 1 and device number 2 give /dev/bus/usb/001/002, the usual layout of usbfs.
    std::snprintf(devnode, sizeof devnode, "/dev/bus/usb/001/%03d", devnum);
    s.devnode = devnode;
    std::string name = "1-" + std::to_string(devnum);
    char vid[8], pid[8];
    std::snprintf(vid, sizeof vid, "%04x", spec.vendorId);
    std::snprintf(pid, sizeof pid, "%04x", spec.productId);
    std::string devnumText = std::to_string(devnum);
    // usbfs nodes are character devices 189:<(bus - 1) * 128 + devnum - 1>.
    std::string devText0 = "189:" + std::to_string(devnum - 1);
    // Names and values alternate and a null ends the list. The entries point into the local
    // strings above, which must stay alive and unchanged until the device has been added.
    std::vector<const gchar*> attributes = {
        "busnum", "1",     "devnum", devnumText.c_str(),    "idVendor", vid,   "idProduct",
        pid,      "speed", "480",    "bConfigurationValue", "1",        "dev", devText0.c_str()};
    if (spec.serialInSysfs) {
        attributes.push_back("serial");
        attributes.push_back(spec.serial.c_str());
    }
    attributes.push_back(nullptr);
    char busText[] = "001";
    char devText[8];
    std::snprintf(devText, sizeof devText, "%03d", devnum);
    const gchar* properties[] = {"DEVTYPE", "usb_device", "DEVNAME", devnode, "BUSNUM",
                                 busText,   "DEVNUM",     devText,   nullptr};
    gchar* syspath = umockdev_testbed_add_devicev(testbed, "usb", name.c_str(), nullptr,
                                                  const_cast<gchar**>(attributes.data()),
                                                  const_cast<gchar**>(properties));
    s.syspath = syspath;
    g_free(syspath);
    std::vector<std::uint8_t> descriptors = Descriptors(spec);
    // Set as binary with an explicit length, because the descriptors contain zero bytes that would
    // end a text attribute early.
    umockdev_testbed_set_attribute_binary(testbed, s.syspath.c_str(), "descriptors",
                                          descriptors.data(),
                                          static_cast<gint>(descriptors.size()));
    // The node is a plain file in the testbed; opening it reaches the
    // handler below.
    gchar* root = umockdev_testbed_get_root_dir(testbed);
    // The leading slash is cut off because joining a path with an absolute one discards the left
    // side and would lead to the machine's real /dev.
    std::filesystem::path node = std::filesystem::path(root) / s.devnode.substr(1);
    g_free(root);
    std::filesystem::create_directories(node.parent_path());
    std::FILE* file = std::fopen(node.c_str(), "w");
    if (file != nullptr) std::fclose(file);
    if (spec.rootOnly) {
        std::filesystem::permissions(
            node, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        return;
    }
    // The callbacks are connected before the handler is attached to the node, so the first client
    // to open it already finds them in place.
    s.handler = umockdev_ioctl_base_new();
    g_signal_connect(s.handler, "handle-ioctl", G_CALLBACK(OnIoctl), &s);
    g_signal_connect(s.handler, "client-connected", G_CALLBACK(OnConnected), &s);
    g_signal_connect(s.handler, "client-vanished", G_CALLBACK(OnVanished), &s);
    GError* error = nullptr;
    if (!umockdev_testbed_attach_ioctl(testbed, s.devnode.c_str(), s.handler, &error)) {
        // The text is copied before the error that owns it is freed.
        std::string message = error ? error->message : "attach failed";
        if (error) g_error_free(error);
        throw std::runtime_error(message);
    }
}

// The lock is a local, so it is released before m_state and the mutex in it are destroyed.
FakeUsbPrinter::~FakeUsbPrinter() {
    // The testbed owns the handler's attachment; drop the URBs still held.
    std::lock_guard<std::mutex> lock(m_state->mutex);
    for (auto& p : m_state->urbs) g_object_unref(p.urbData);
    m_state->urbs.clear();
}

FakePrinterLog FakeUsbPrinter::Log() const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->Snapshot();
}

// The condition is checked once before any waiting and then after each wake-up, on a fresh
// snapshot and with the mutex held. It must therefore not call Log or SetHeldByOther on this
// printer, which would lock the same mutex again.
bool FakeUsbPrinter::WaitFor(const std::function<bool(const FakePrinterLog&)>& condition,
                             std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> lock(m_state->mutex);
    return m_state->changed.wait_for(lock, limit, [&] { return condition(m_state->Snapshot()); });
}

// Read without the lock: after construction only heldByOther changes, and the node and sysfs paths
// below stay fixed.
const FakePrinterSpec& FakeUsbPrinter::Spec() const { return m_state->spec; }
std::string FakeUsbPrinter::DevNode() const { return m_state->devnode; }
std::string FakeUsbPrinter::SysPath() const { return m_state->syspath; }

// Takes effect at the next claim. A client that already holds the interface keeps it.
void FakeUsbPrinter::SetHeldByOther(bool held) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->spec.heldByOther = held;
}

}  // namespace linux_test
