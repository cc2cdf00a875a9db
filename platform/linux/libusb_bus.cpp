/*
 * Finds, checks and opens printers through libusb, and closes their ports on release. The calls
 * that touch devices or ports first enter the transfer engine, and the private helpers rely on
 * that lock being held. Devices are looked up afresh in libusb's list each time, so a UsbDevice is
 * a description to match and not a handle. Open gives a claimed interface to a new LibusbPort,
 * which adds itself to m_ports and leaves in its destructor. Check and Open use that set to
 * recognise devices this program already holds, and the release calls use it to find what to
 * close.
 */
#include "platform/linux/libusb_bus.h"

#include <chrono>
#include <utility>

#include "platform/linux/kernel_printer_node.h"
#include "platform/linux/libusb_port.h"
#include "platform/linux/printer_interface.h"
#include "platform/linux/usb_errors.h"

namespace platform::linux_usb {

namespace {

// How long a stop waits for a cancelled transfer to end before it releases
// the interface anyway: a transfer that never ends must not keep the printer
// from its driver.
constexpr std::chrono::seconds kCancelBound{2};

}  // namespace

LibusbBus::LibusbBus(TransferTimeouts timeouts)
    : m_context(StartLibusb()), m_transfers(m_context.get()), m_timeouts(timeouts) {}

// Ports keep the bus alive, so none is left here.
LibusbBus::~LibusbBus() = default;

// Ports that were closed but not yet destroyed are still in m_ports; HandleAt returns null for
// them, so they do not count as holding the device.
libusb_device_handle* LibusbBus::OurPortOn(libusb_device* device) const {
    const BusAddress address = AddressOf(device);
    for (const LibusbPort* port : m_ports) {
        if (libusb_device_handle* handle = port->HandleAt(address)) return handle;
    }
    return nullptr;
}

// Tries the sources that need no open handle first. An index of 0 in the descriptor means the
// device has no serial string.
std::string LibusbBus::SerialOf(libusb_device* device, const libusb_device_descriptor& descriptor) {
    if (descriptor.iSerialNumber == 0) return {};
    if (std::optional<std::string> serial = SysfsSerial(BusPlace(device))) return *serial;
    const BusAddress address = AddressOf(device);
    const auto cached = m_serials.find(address);
    if (cached != m_serials.end()) return cached->second;
    // An open port's handle is only borrowed. Otherwise `opened` owns a temporary one, which
    // closes on return.
    libusb_device_handle* handle = OurPortOn(device);
    DeviceHandle opened;
    if (handle == nullptr) {
        int result = 0;
        opened = OpenDevice(device, result);
        handle = opened.get();
    }
    // A failed open is not remembered, so the next lookup tries again; whatever DescriptorSerial
    // returns below is stored, even if empty.
    if (handle == nullptr) return {};
    std::string serial = DescriptorSerial(handle, descriptor.iSerialNumber);
    m_serials[address] = serial;
    return serial;
}

// An empty vector means that no device of the vendor is present, which callers must keep apart
// from nullopt. A device whose descriptor cannot be read is left out.
std::optional<std::vector<UsbDevice>> LibusbBus::PresentDevices(std::uint16_t vendorId) {
    Lock lock = m_transfers.Enter();
    const DeviceList list(m_context.get());
    if (!list.Listed()) return std::nullopt;
    std::vector<UsbDevice> devices;
    for (libusb_device* present : list) {
        libusb_device_descriptor descriptor;
        if (libusb_get_device_descriptor(present, &descriptor) != 0) continue;
        if (descriptor.idVendor != vendorId) continue;
        UsbDevice device;
        device.vendorId = descriptor.idVendor;
        device.productId = descriptor.idProduct;
        device.serial = SerialOf(present, descriptor);
        device.place = BusPlace(present);
        devices.push_back(std::move(device));
    }
    return devices;
}

// Needs the engine's lock, since SerialOf reads and fills m_serials.
DeviceReference LibusbBus::Find(const UsbDevice& wanted) {
    const DeviceList list(m_context.get());
    for (libusb_device* present : list) {
        libusb_device_descriptor descriptor;
        if (libusb_get_device_descriptor(present, &descriptor) != 0) continue;
        if (descriptor.idVendor != wanted.vendorId || descriptor.idProduct != wanted.productId) {
            continue;
        }
        // A printer with a serial is the same printer wherever it is plugged
        // in; one without is only known by its place.
        const bool same = wanted.serial.empty() ? BusPlace(present) == wanted.place
                                                : SerialOf(present, descriptor) == wanted.serial;
        // The added reference belongs to the returned DeviceReference and keeps the device valid
        // after the list is gone.
        if (same) return DeviceReference(libusb_ref_device(present));
    }
    return nullptr;
}

DeviceCheck LibusbBus::Check(const UsbDevice& wanted) {
    Lock lock = m_transfers.Enter();
    const DeviceReference device = Find(wanted);
    if (!device) return DeviceCheck::kGone;
    // This comes before the open and the claim, because our own claim would otherwise look like
    // another program's.
    if (OurPortOn(device.get()) != nullptr) return DeviceCheck::kFree;
    int opened = 0;
    DeviceHandle handle = OpenDevice(device.get(), opened);
    if (opened == LIBUSB_ERROR_ACCESS) return DeviceCheck::kDenied;
    if (opened == LIBUSB_ERROR_NO_DEVICE) return DeviceCheck::kGone;
    if (opened != 0) return DeviceCheck::kFailed;
    const PrinterInterface printer = FindPrinterInterface(device.get());
    // A device without a printer interface is probed on interface 0.
    const int number = printer.number < 0 ? 0 : printer.number;
    // Only 1 means that a kernel driver is bound. Zero and libusb's negative errors both go on to
    // the trial claim.
    if (libusb_kernel_driver_active(handle.get(), number) == 1) {
        return KernelPrinterNodeBusy(device.get(), handle.get(), number) ? DeviceCheck::kHeld
                                                                         : DeviceCheck::kFree;
    }
    // A claim that succeeds is given back at once, with the handle.
    int claim = 0;
    ClaimedInterface::Claim(std::move(handle), number, false, claim);
    if (claim == LIBUSB_ERROR_BUSY) return DeviceCheck::kHeld;
    if (claim == LIBUSB_ERROR_NO_DEVICE) return DeviceCheck::kGone;
    // Other claim errors still count as free here; Open makes its own claim and reports what that
    // returns.
    return DeviceCheck::kFree;
}

// Takes the shared pointer because the port stores it. The lock is held until the port has been
// constructed, since the constructor changes m_ports. On an early return the handle closes before
// the lock is given up, as locals are destroyed in reverse order.
std::unique_ptr<IPrinterPort> LibusbBus::Open(const std::shared_ptr<LibusbBus>& shared,
                                              const UsbDevice& wanted, Status& status) {
    LibusbBus& bus = *shared;
    Lock lock = bus.m_transfers.Enter();
    const DeviceReference device = bus.Find(wanted);
    if (!device) {
        status = Error(ErrorKind::kGone, "opening the printer: it is no longer attached");
        return nullptr;
    }
    if (bus.OurPortOn(device.get()) != nullptr) {
        status = Error(ErrorKind::kBusy, "opening the printer: it is open already");
        return nullptr;
    }
    int opened = 0;
    DeviceHandle handle = OpenDevice(device.get(), opened);
    if (!handle) {
        status = UsbError(opened, "opening the printer");
        return nullptr;
    }
    const PrinterInterface printer = FindPrinterInterface(device.get());
    // A negative endpoint means it was not found. Both are required, because a port offers reading
    // as well as writing.
    if (printer.outEndpoint < 0 || printer.inEndpoint < 0) {
        status = Error(ErrorKind::kFailed, printer.outEndpoint < 0
                                               ? "opening the printer: it has no write pipe"
                                               : "opening the printer: it has no read pipe");
        return nullptr;
    }
    // The node must be tested before the claim: claiming detaches the driver, and its EBUSY is
    // what reveals the other program.
    if (libusb_kernel_driver_active(handle.get(), printer.number) == 1 &&
        KernelPrinterNodeBusy(device.get(), handle.get(), printer.number)) {
        status = Error(ErrorKind::kBusy, "opening the printer: another program prints on it");
        return nullptr;
    }
    // Claiming detaches the kernel driver and releasing binds it again.
    int claimed = 0;
    std::unique_ptr<ClaimedInterface> claim =
        ClaimedInterface::Claim(std::move(handle), printer.number, true, claimed);
    if (!claim) {
        status = UsbError(claimed, "claiming the printer's interface");
        return nullptr;
    }
    status = Status();
    return std::make_unique<LibusbPort>(shared, std::move(claim), printer, AddressOf(device.get()));
}

void LibusbBus::ReleaseAll() {
    Lock lock = m_transfers.Enter();
    ReleaseAllLocked(lock, true);
}

// Close leaves m_ports alone; a port is removed only by its own destructor. Closed ports therefore
// stay listed, and the IsOpen test skips waiting for them when this runs again.
void LibusbBus::ReleaseAllLocked(Lock& lock, bool waitForQueued) {
    const std::vector<LibusbPort*> ports(m_ports.begin(), m_ports.end());
    for (LibusbPort* port : ports) {
        if (waitForQueued && port->IsOpen() && !port->Queue().Empty()) {
            port->Queue().CancelAndWait(lock);
        }
        port->Close();
    }
}

// The engine's own transfers and each port's queued writes are tracked separately, so both must
// have ended.
bool LibusbBus::AnyTransferInFlightLocked() const {
    if (m_transfers.InFlightLocked()) return true;
    for (LibusbPort* port : m_ports) {
        if (!port->Queue().EmptyLocked()) return true;
    }
    return false;
}

void LibusbBus::ReleaseForStop() {
    Lock lock = m_transfers.EnterForStop();
    // The program's threads handle libusb's events and see the cancellation
    // end their transfers, every port's; only then are the interfaces free.
    m_transfers.CancelInFlight();
    for (LibusbPort* port : m_ports) port->Queue().Cancel();
    // Waits at most two seconds, and the ports are closed whether or not everything ended.
    m_transfers.WaitForEnds(kCancelBound, [this] { return !AnyTransferInFlightLocked(); });
    // Passes false because the queued writes were already cancelled and waited for above; waiting
    // again would go past the bound.
    ReleaseAllLocked(lock, false);
}

}  // namespace platform::linux_usb
