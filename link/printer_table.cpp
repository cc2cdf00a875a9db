#include "link/printer_table.h"

#include <memory>
#include <vector>

#include "identify/usb_scanner.h"
#include "platform/platform.h"

namespace {
// The path scratch buffer holds this many characters with the terminator.
constexpr std::size_t kScratchPathChars = 512;
constexpr std::size_t kMaxVendorPaths = 40;
constexpr std::size_t kMaxProductPaths = 160;

void CloseChecks(USBPrinterEntry* table, int count) {
    platform::IDeviceIo& io = *platform::Current().deviceIo;
    for (int k = 0; k < count; ++k) {
        if (table[k].hDevice != platform::kInvalidHandle) io.Close(table[k].hDevice);
        table[k].hDevice = platform::kInvalidHandle;
    }
}
}  // namespace

WString SelectedPrinterName() {
    if (g_nSelectedPrinter < 0 || g_nSelectedPrinter >= kMaxUsbPrinters) return WString();
    return g_usbPrinters[g_nSelectedPrinter].strPrinterName;
}

int CUSBScanner::BuildPrinterTable(USBPrinterEntry* table, int& lastIndex, WString productId) {
    platform::Services& os = platform::Current();
    const WString productKey = u"pid_" + productId;

    // Every present USB device counts, so the list grows past ten paths: a
    // machine with many USB devices must still find its printer.
    std::vector<WString> devicePaths;
    {
        std::unique_ptr<platform::IDeviceInterfaceList> list =
            os.deviceSetup->GetPresentInterfaces(platform::kGuidDevInterfaceUsbDevice);
        if (!list) return 0;
        for (std::uint32_t index = 0; list->EnumInterface(index) == platform::EnumResult::Ok;
             ++index) {
            WString path;
            if (!list->GetInterfacePath(index, path) || path.size() + 1 > kScratchPathChars) {
                return 0;
            }
            devicePaths.push_back(std::move(path));
        }
    }

    std::vector<const WString*> vendorPaths;
    for (const WString& path : devicePaths) {
        if (vendorPaths.size() < kMaxVendorPaths && Contains(path, kPrinterVendorKey)) {
            vendorPaths.push_back(&path);
        }
    }
    if (vendorPaths.empty()) return 0;

    std::vector<const WString*> productPaths;
    for (const WString* path : vendorPaths) {
        if (productPaths.size() < kMaxProductPaths && Contains(*path, productKey)) {
            productPaths.push_back(path);
        }
    }
    if (productPaths.empty()) return 0;

    int filled = 0;
    for (const WString* path : productPaths) {
        // The table holds ten printers; the rest cannot be recorded.
        if (filled == kMaxUsbPrinters) {
            CloseChecks(table, filled);
            return 0;
        }
        const platform::Handle check = os.deviceIo->OpenExisting(
            *path, platform::kAccessRead | platform::kAccessWrite, platform::kShareNone);
        if (check == platform::kInvalidHandle) {
            CloseChecks(table, filled);
            return 0;
        }
        USBPrinterEntry& entry = table[filled];
        entry.hDevice = check;
        entry.strDevicePath = *path;
        const int firstHash = FindFrom(*path, u"#", 0);
        const std::size_t productStart = static_cast<std::size_t>(firstHash + 14);
        entry.strProductId =
            productStart < path->size() ? path->substr(productStart, 4) : WString();
        entry.strPrinterName = PrinterNameFromPath(*path);
        entry.strSerial = SerialFromPath(*path);
        lastIndex = filled;
        ++filled;
    }
    CloseChecks(table, filled);
    return 1;
}
