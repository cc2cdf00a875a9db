/*
 * Answers which card printers are attached, which can be opened and what their CUPS queues are
 * called. Survey and ListAll ask the bus for present devices, remember them under m_seenMutex and
 * describe them; Open then looks up a printer's locator among those remembered devices, so one of
 * the two must have run first. The lock covers just the remembered lists, not the calls to the
 * bus.
 */
#include "platform/linux/usb_printer_directory.h"

#include <cstdio>

#include "platform/linux/udev_rule.h"
#include "platform/linux/usb_hotplug_watch.h"
#include "platform/portable/utf.h"

namespace platform::linux_usb {

namespace {

WString Ascii(const std::string& text) { return WString(text.begin(), text.end()); }

WString ProductIdText(std::uint16_t productId) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", productId);
    return Ascii(text);
}

Status Openable(DeviceCheck check) {
    switch (check) {
        case DeviceCheck::kFree:
            return Status();
        case DeviceCheck::kHeld:
            return Error(ErrorKind::kBusy, "another program holds the printer");
        case DeviceCheck::kDenied:
            return Error(ErrorKind::kDenied, "this user may not open the printer");
        case DeviceCheck::kGone:
            return Error(ErrorKind::kGone, "the printer is no longer attached");
        case DeviceCheck::kFailed:
            // Leaving the switch lets kFailed share the final return with a value outside the
            // enum.
            break;
    }
    return Error(ErrorKind::kFailed, "the printer cannot be opened");
}

}  // namespace

UsbPrinterDirectory::UsbPrinterDirectory(QueueSource queues, TransferTimeouts timeouts)
    : m_bus(std::make_shared<LibusbBus>(timeouts)), m_queues(std::move(queues)) {}

AttachedPrinter UsbPrinterDirectory::Describe(const UsbDevice& device, QueuesSeen& seen) {
    AttachedPrinter printer;
    printer.locator = Ascii(device.place);
    printer.productId = ProductIdText(device.productId);
    printer.serial = portable::Utf8ToWide(device.serial);
    // The queues are asked for at most once per QueuesSeen, and not before a device with a serial
    // turns up. Setting asked even when no queues came back keeps the next device from repeating a
    // failed query.
    if (!device.serial.empty() && !seen.asked) {
        seen.queues = m_queues();
        seen.asked = true;
    }
    if (!device.serial.empty() && seen.queues) {
        printer.installedName = portable::Utf8ToWide(QueueOfSerial(*seen.queues, device.serial));
    }
    return printer;
}

PrinterSurvey UsbPrinterDirectory::Survey() {
    PrinterSurvey survey;
    std::optional<std::vector<UsbDevice>> devices = m_bus->PresentDevices(kPrinterVendorId);
    {
        const std::lock_guard<std::mutex> lock(m_seenMutex);
        // A failed listing stores an empty list, so Open cannot find devices from an older survey
        // here.
        m_surveyed = devices.value_or(std::vector<UsbDevice>());
    }
    if (!devices) {
        survey.unavailableReason = ErrorKind::kFailed;
        return survey;
    }

    // A printer that is there but refuses this user is no missing printer:
    // the user must learn what to fix.
    bool denied = false;
    const UsbDevice* available = nullptr;
    for (const UsbDevice& device : *devices) {
        const DeviceCheck check = m_bus->Check(device);
        if (check == DeviceCheck::kFree) {
            available = &device;
            break;
        }
        denied = denied || check == DeviceCheck::kDenied;
    }
    if (available == nullptr) {
        // One refused printer outweighs those held or gone: held plus denied gives kDenied, while
        // held alone gives kGone.
        survey.unavailableReason = denied ? ErrorKind::kDenied : ErrorKind::kGone;
        return survey;
    }

    QueuesSeen seen;
    survey.available = Describe(*available, seen);
    for (const UsbDevice& device : *devices) {
        // A printer held elsewhere, or an eleventh one, ends the recording.
        if (survey.recorded.size() == kMaxRecordedPrinters) break;
        // Devices are checked afresh from the start of the list, and the first one that is not
        // free ends the loop: free, held, free records one printer.
        if (m_bus->Check(device) != DeviceCheck::kFree) break;
        survey.recorded.push_back(Describe(device, seen));
    }
    return survey;
}

std::vector<AccessSetting> UsbPrinterDirectory::AccessSettings() {
    return {FindUdevRule(UdevRuleFolders())};
}

// Unlike Survey, this keeps printers that cannot be opened and gives the reason in openable. A
// failed listing returns an empty list, just as when no printer is attached.
std::vector<ListedPrinter> UsbPrinterDirectory::ListAll() {
    std::optional<std::vector<UsbDevice>> devices = m_bus->PresentDevices(kPrinterVendorId);
    {
        const std::lock_guard<std::mutex> lock(m_seenMutex);
        m_listed = devices.value_or(std::vector<UsbDevice>());
    }
    if (!devices) return {};

    std::vector<ListedPrinter> listed;
    QueuesSeen seen;
    for (const UsbDevice& device : *devices) {
        ListedPrinter entry;
        entry.printer = Describe(device, seen);
        entry.openable = Openable(m_bus->Check(device));
        listed.push_back(std::move(entry));
    }
    return listed;
}

std::optional<UsbDevice> UsbPrinterDirectory::SeenAt(const WString& locator) {
    const std::lock_guard<std::mutex> lock(m_seenMutex);
    // When both lists have the place, the survey's device is taken. It is returned as a copy,
    // since another call may replace the lists once the lock is released.
    for (const std::vector<UsbDevice>* seen : {&m_surveyed, &m_listed}) {
        for (const UsbDevice& device : *seen) {
            if (Ascii(device.place) == locator) return device;
        }
    }
    return std::nullopt;
}

std::unique_ptr<IPrinterPort> UsbPrinterDirectory::Open(const AttachedPrinter& printer,
                                                        Status& status) {
    // Opened outside the lock: the bus may wait on the device.
    const std::optional<UsbDevice> device = SeenAt(printer.locator);
    if (!device) {
        status = Error(ErrorKind::kGone, "opening the printer: no survey found it");
        return nullptr;
    }
    return LibusbBus::Open(m_bus, *device, status);
}

std::unique_ptr<IPrinterWatch> UsbPrinterDirectory::Watch(std::function<void()> changed) {
    return StartUsbHotplugWatch(std::move(changed));
}

}  // namespace platform::linux_usb
