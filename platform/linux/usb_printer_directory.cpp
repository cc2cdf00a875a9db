#include "platform/linux/usb_printer_directory.h"

#include <cstdio>

#include "platform/linux/udev_rule.h"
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
    m_surveyed.clear();
    std::optional<std::vector<UsbDevice>> devices = m_bus->PresentDevices(kPrinterVendorId);
    if (!devices) {
        survey.unavailableReason = ErrorKind::kFailed;
        return survey;
    }
    m_surveyed = *devices;

    // A printer that is there but refuses this user is no missing printer:
    // the user must learn what to fix.
    bool denied = false;
    const UsbDevice* available = nullptr;
    for (const UsbDevice& device : m_surveyed) {
        const DeviceCheck check = m_bus->Check(device);
        if (check == DeviceCheck::kFree) {
            available = &device;
            break;
        }
        denied = denied || check == DeviceCheck::kDenied;
    }
    if (available == nullptr) {
        survey.unavailableReason = denied ? ErrorKind::kDenied : ErrorKind::kGone;
        return survey;
    }

    QueuesSeen seen;
    survey.available = Describe(*available, seen);
    for (const UsbDevice& device : m_surveyed) {
        // A printer held elsewhere, or an eleventh one, ends the recording.
        if (survey.recorded.size() == kMaxRecordedPrinters) break;
        if (m_bus->Check(device) != DeviceCheck::kFree) break;
        survey.recorded.push_back(Describe(device, seen));
    }
    return survey;
}

std::vector<AccessSetting> UsbPrinterDirectory::AccessSettings() {
    return {FindUdevRule(UdevRuleFolders())};
}

std::vector<ListedPrinter> UsbPrinterDirectory::ListAll() {
    m_listed.clear();
    std::optional<std::vector<UsbDevice>> devices = m_bus->PresentDevices(kPrinterVendorId);
    if (!devices) return {};
    m_listed = std::move(*devices);

    std::vector<ListedPrinter> listed;
    QueuesSeen seen;
    for (const UsbDevice& device : m_listed) {
        ListedPrinter entry;
        entry.printer = Describe(device, seen);
        entry.openable = Openable(m_bus->Check(device));
        listed.push_back(std::move(entry));
    }
    return listed;
}

std::unique_ptr<IPrinterPort> UsbPrinterDirectory::Open(const AttachedPrinter& printer,
                                                        Status& status) {
    for (const std::vector<UsbDevice>* seen : {&m_surveyed, &m_listed}) {
        for (const UsbDevice& device : *seen) {
            if (Ascii(device.place) == printer.locator) {
                return LibusbBus::Open(m_bus, device, status);
            }
        }
    }
    status = Error(ErrorKind::kGone, "opening the printer: no survey found it");
    return nullptr;
}

}  // namespace platform::linux_usb
