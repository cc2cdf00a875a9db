// The printer directory of Linux: the vendor's printers among the USB
// devices libusb lists, each named by the CUPS queue whose device URI
// carries its serial number.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/linux/cups_queues.h"
#include "platform/linux/libusb_bus.h"
#include "platform/printer_directory.h"

namespace platform::linux_usb {

// The printers' vendor on the USB bus.
using platform::kPrinterVendorId;

// Survey, ListAll and Open may run on several threads at once (update
// --all's workers, each with its verification): the bus serialises its own
// calls, and what the latest survey and listing saw is kept under a lock of
// its own that is never held while the bus or the CUPS scheduler is asked.
class UsbPrinterDirectory : public IPrinterDirectory {
public:
    using QueueSource = std::function<std::optional<std::vector<CupsQueue>>()>;

    // `queues` gives the installed printers (the CUPS scheduler's queues by
    // default) and may be called from several threads at once; `timeouts`
    // bound every transfer of the ports.
    explicit UsbPrinterDirectory(QueueSource queues = ListCupsQueues,
                                 TransferTimeouts timeouts = {});

    // libusb lists only USB devices of the vendor asked for.
    bool TellsVendorsApart() override { return true; }
    PrinterSurvey Survey() override;
    // Each of the vendor's devices with the survey's check: kBusy when
    // another program claimed it or holds its kernel printer node, kDenied
    // when this user may not open it, kGone or kFailed otherwise. The CUPS
    // queues are asked at most once per call.
    std::vector<ListedPrinter> ListAll() override;
    // The printer's locator is its place on the bus; the printer opened is
    // the one of that survey's (or, when the latest survey did not see it,
    // the latest listing's) vendor, product and serial number (a printer
    // without a serial number: at that place).
    std::unique_ptr<IPrinterPort> Open(const AttachedPrinter& printer, Status& status) override;
    // The udev rule that gives the user at the seat the printers.
    std::vector<AccessSetting> AccessSettings() override;
    // udev's events for the vendor's devices, through libusb's hotplug;
    // null where libusb has none.
    std::unique_ptr<IPrinterWatch> Watch(std::function<void()> changed) override;
    // The rule is what gives a user the printer here.
    const char16_t* OpenRightsFix() const override {
        return u"Install the udev rule and reconnect the printer.";
    }

    // Closes every port (see LibusbBus::ReleaseAll and ReleaseForStop; the
    // latter from the stop's own thread, while others may be in any call).
    void ReleaseAll() { m_bus->ReleaseAll(); }
    void ReleaseForStop() { m_bus->ReleaseForStop(); }

private:
    // The queues as one survey saw them: asked for once, and only when a
    // printer with a serial number needs them.
    struct QueuesSeen {
        bool asked = false;
        std::optional<std::vector<CupsQueue>> queues;  // none: no scheduler answered
    };
    AttachedPrinter Describe(const UsbDevice& device, QueuesSeen& seen);
    // The device of the latest survey (or, failing that, listing) at
    // `locator`, copied out under the lock.
    std::optional<UsbDevice> SeenAt(const WString& locator);

    std::shared_ptr<LibusbBus> m_bus;
    QueueSource m_queues;
    // Held only to read or replace the two lists below, never across a call
    // of the bus or of m_queues.
    std::mutex m_seenMutex;
    std::vector<UsbDevice> m_surveyed;  // the latest survey's printers
    std::vector<UsbDevice> m_listed;    // the latest listing's printers
};

}  // namespace platform::linux_usb
