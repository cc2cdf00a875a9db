// Ties a USB printer's device path to the printer installed for it, and
// builds the table of the vendor's printers.
#pragma once

#include "common/wide_text.h"

struct USBPrinterEntry;

class CUSBScanner {
public:
    // The name of the installed printer whose plug-and-play device hangs off
    // the USB device of `devicePath`; empty when none does.
    WString PrinterNameFromPath(WString devicePath);

    // The device instance part of the path (between the second and third
    // "#"), possibly empty.
    WString SerialFromPath(WString devicePath);

    // Fills `table` with one entry per attached printer of the vendor whose
    // path holds "pid_" + `productId`. 1 when every matched printer was
    // recorded, 0 on any failure; entries filled before a failure stay.
    int BuildPrinterTable(USBPrinterEntry* table, int& lastIndex, WString productId);
};

// The two pieces of a device path the registry lookup uses.
struct DevicePathParts {
    WString vendorAndProduct;  // 17 characters after the first "#"
    WString instance;          // between the second and third "#"
};
DevicePathParts CutDevicePath(const WString& devicePath);
