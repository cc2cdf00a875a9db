// The table of the printers of the vendor found on USB, and the selection.
#pragma once

#include "common/wide_text.h"
#include "platform/types.h"

struct USBPrinterEntry {
    platform::Handle hDevice = platform::kInvalidHandle;  // the build's exclusive check
    WString strProductId;
    WString strDevicePath;
    WString strPrinterName;
    WString strSerial;
};

inline constexpr int kMaxUsbPrinters = 10;

extern USBPrinterEntry g_usbPrinters[kMaxUsbPrinters];
extern int g_nSelectedPrinter;

// The name of the selected entry, or an empty name when the selection lies
// outside the table (no entry matched and all ten were examined).
WString SelectedPrinterName();

// The printers' USB vendor id as device-path text.
inline const WString kPrinterVendorKey = u"vid_5e2a";
inline constexpr unsigned kPrinterVendorId = 0x5E2A;
