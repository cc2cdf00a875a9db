// The card printer on USB, reached through its write pipe (host to printer)
// and its read pipe (printer to host).
#pragma once

#include <cstdint>

#include "common/wide_text.h"
#include "link/character_interface.h"
#include "platform/device_io.h"
#include "platform/device_setup.h"

class CUSBDevice : public CCharacterInterface {
public:
    // One platform write never gets more than this.
    static constexpr int kWriteChunk = 50000;
    static constexpr int kReadAttempts = 50;
    static constexpr std::uint32_t kSlowPollingWaitMs = 100;
    // The probe's path buffer, with the terminator.
    static constexpr std::size_t kProbePathChars = 256;

    CUSBDevice();
    ~CUSBDevice() override;

    int Open() override;
    void Close() override;
    int Read(unsigned char* buffer, int capacity, int slowPolling) override;
    int Write(const unsigned char* buffer, int length) override;
    void BeginQueuedWrites() override;
    bool EndQueuedWrites() override;

    // The printer probe: 1 when a device of the printers' vendor (of any
    // vendor outside the NT family) opens; its path is then in `pathOut`.
    int IsPrinterPresent(const platform::InterfaceClassGuid& interfaceClass, WString& pathOut);
    platform::Handle FindPrinter(const platform::InterfaceClassGuid& interfaceClass,
                                 WString& pathOut);
    // `openAttempted` (optional) tells whether the device was a printer
    // candidate that an open was tried on, so that the open's outcome may be
    // asked of the platform.
    platform::Handle OpenIfPrinter(platform::IDeviceInterfaceList& deviceList,
                                   std::uint32_t interfaceIndex, WString& pathOut,
                                   bool* openAttempted = nullptr);

    // The pipes belong to the class: every object sees the same link.
    static platform::Handle s_hWritePipe;
    static platform::Handle s_hReadPipe;
};

// The link's time-out record: reads return what is waiting or wait at most
// 5 s for the first byte; a write is bounded by 5 s.
platform::CommTimeouts PipeTimeouts();

// Whether the OS is of the NT family, as the latest connection attempt found.
extern bool g_bNtFamily;
