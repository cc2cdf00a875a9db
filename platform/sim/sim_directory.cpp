/*
 * Answers the printer directory's questions straight from the bus's device list. Survey and
 * ListAll name each printer by a locator made from its index in that list, and Open finds the
 * device again by the same locator. All three put a device through one refusal check, so they
 * agree on why it cannot be opened. An opened port passes reads and writes to the device's pipes
 * and counts as an open handle on it, which Survey takes into account when it looks for printers
 * free for exclusive use.
 */
#include "platform/sim/sim_directory.h"

#include <cstdio>
#include <string>

namespace platform::sim {

namespace {

// Why an open of `device` for shared use fails now, or nothing.
std::optional<ErrorKind> SharedOpenRefusal(const SimDevice& device, int exclusiveHandles) {
    // The order decides which reason is given when several apply: an unplugged device is gone even
    // if it is also denied, and a denied one is not reported as busy. `busy` in the configuration
    // is not looked at, as it stops exclusive opens only.
    const DeviceConfig& config = device.Config();
    if (!device.Present()) return ErrorKind::kGone;
    if (config.accessDenied) return ErrorKind::kDenied;
    if (config.heldExclusively || exclusiveHandles > 0) return ErrorKind::kBusy;
    if (config.openFails) return ErrorKind::kFailed;
    return std::nullopt;
}

// Index 0 gives "sim:0". A locator stays good only while the device keeps its place in the bus's
// list.
WString Locator(std::size_t index) {
    const std::string text = "sim:" + std::to_string(index);
    return WString(text.begin(), text.end());
}

WString ProductId(std::uint16_t id) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%04x", static_cast<unsigned>(id));
    return WString(digits, digits + 4);
}

}  // namespace

// A port holds the device open like the two pipes would: an exclusive open
// of the device fails meanwhile.
class SimPrinterPort : public IPrinterPort {
public:
    // The port keeps references, so device and clock must outlive it. The count raised here is
    // lowered by the destructor.
    SimPrinterPort(SimDevice& device, VirtualClock& clock) : m_device(device), m_clock(clock) {
        ++m_device.m_openHandles;
    }
    ~SimPrinterPort() override { --m_device.m_openHandles; }

    Status Write(const void* buffer, std::uint32_t length, std::uint32_t& accepted) override {
        accepted = 0;
        if (!m_device.Present()) return Error(ErrorKind::kGone, "the printer is gone");
        if (m_device.PipeWrite(static_cast<const std::uint8_t*>(buffer), length,
                               SimPrinterDirectory::kPortTimeoutMs, accepted)) {
            return Status();
        }
        // Asked again because the device may have been unplugged during the write, and the caller
        // should then get kGone and not kFailed.
        if (!m_device.Present()) return Error(ErrorKind::kGone, "the printer is gone");
        return Error(ErrorKind::kFailed, "the printer took no data");
    }

    Status Read(void* buffer, std::uint32_t capacity, std::uint32_t& received) override {
        received = 0;
        if (!m_device.Present()) return Error(ErrorKind::kGone, "the printer is gone");
        // Has to come before the pipe is read: zero bytes received would otherwise count as a
        // time-out.
        if (capacity == 0) return Status();
        received = m_device.PipeRead(static_cast<std::uint8_t*>(buffer), capacity);
        if (received > 0) return Status();
        // An empty pipe costs the whole time-out in virtual time. Elapse is used because this is
        // not a wait of the program and must not appear among the recorded sleeps.
        m_clock.Elapse(SimPrinterDirectory::kPortTimeoutMs);
        return Error(ErrorKind::kTimedOut, "no answer");
    }

private:
    SimDevice& m_device;
    VirtualClock& m_clock;
};

// Works in two passes: the first collects the printers present and picks the first one that opens
// for shared use, the second records those that could be held exclusively.
PrinterSurvey SimPrinterDirectory::Survey() {
    PrinterSurvey survey;
    if (m_bus.ListFails()) {
        survey.unavailableReason = ErrorKind::kFailed;
        return survey;
    }
    const auto& devices = m_bus.Devices();
    std::vector<std::size_t> printers;
    bool denied = false;
    for (std::size_t index = 0; index < devices.size(); ++index) {
        const SimDevice& device = *devices[index];
        if (!device.Present() || device.Config().vendorId != kPrinterVendorId) continue;
        printers.push_back(index);
        const std::optional<ErrorKind> refusal =
            SharedOpenRefusal(device, device.m_exclusiveHandles);
        if (!refusal && !survey.available) {
            survey.available =
                AttachedPrinter{Locator(index), ProductId(device.Config().productId),
                                device.Config().serial, device.Config().installedName};
        }
        if (refusal == ErrorKind::kDenied) denied = true;
    }
    if (!survey.available) {
        // One denied printer is enough for kDenied, even if others are busy; with none denied,
        // busy and failing printers end up as kGone.
        survey.unavailableReason = denied ? ErrorKind::kDenied : ErrorKind::kGone;
        return survey;
    }
    for (std::size_t index : printers) {
        const SimDevice& device = *devices[index];
        const bool exclusive = !SharedOpenRefusal(device, device.m_exclusiveHandles) &&
                               !device.Busy() && device.m_openHandles == 0;
        // Stops at the first printer that is not free instead of skipping it: with the first free,
        // the second open and the third free, only the first is recorded.
        if (!exclusive || survey.recorded.size() == kMaxRecordedPrinters) break;
        survey.recorded.push_back(
            AttachedPrinter{Locator(index), ProductId(device.Config().productId),
                            device.Config().serial, device.Config().installedName});
    }
    return survey;
}

// Printers that cannot be opened are listed too, with the reason in `openable`. When the bus gives
// no list the result is empty, just as with no printer.
std::vector<ListedPrinter> SimPrinterDirectory::ListAll() {
    std::vector<ListedPrinter> listed;
    if (m_bus.ListFails()) return listed;
    const auto& devices = m_bus.Devices();
    for (std::size_t index = 0; index < devices.size(); ++index) {
        const SimDevice& device = *devices[index];
        if (!device.Present() || device.Config().vendorId != kPrinterVendorId) continue;
        ListedPrinter entry;
        entry.printer = AttachedPrinter{Locator(index), ProductId(device.Config().productId),
                                        device.Config().serial, device.Config().installedName};
        if (const std::optional<ErrorKind> refusal =
                SharedOpenRefusal(device, device.m_exclusiveHandles)) {
            entry.openable = Error(*refusal, "the printer cannot be opened");
        } else if (!device.HasWritePipe() || !device.HasReadPipe()) {
            // Open would refuse it just the same.
            entry.openable =
                Error(ErrorKind::kFailed, "the printer offers no read and write pipes");
        }
        listed.push_back(std::move(entry));
    }
    return listed;
}

// Checks the device afresh, since it may have changed after it was listed. Only the locator is
// compared, not the serial or the product. `status` is set on each way out, and a null port goes
// with an error.
std::unique_ptr<IPrinterPort> SimPrinterDirectory::Open(const AttachedPrinter& printer,
                                                        Status& status) {
    const auto& devices = m_bus.Devices();
    for (std::size_t index = 0; index < devices.size(); ++index) {
        if (Locator(index) != printer.locator) continue;
        SimDevice& device = *devices[index];
        if (const std::optional<ErrorKind> refusal =
                SharedOpenRefusal(device, device.m_exclusiveHandles)) {
            status = Error(*refusal, "the printer cannot be opened");
            return nullptr;
        }
        if (!device.HasWritePipe() || !device.HasReadPipe()) {
            status = Error(ErrorKind::kFailed, "the printer offers no read and write pipes");
            return nullptr;
        }
        status = Status();
        return std::make_unique<SimPrinterPort>(device, m_bus.Clock());
    }
    status = Error(ErrorKind::kGone, "no such printer");
    return nullptr;
}

}  // namespace platform::sim
