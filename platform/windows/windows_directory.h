// The printer directory of Windows: the USB device interfaces SetupAPI
// lists, the device paths they carry and the installed printers the
// registry ties to them. Written against narrow adapters of those OS calls
// (device_setup.h, device_io.h, registry.h, windows_version.h) so that it
// builds and is tested on every OS, with the simulator behind the adapters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/printer_directory.h"
#include "platform/windows/device_io.h"
#include "platform/windows/device_setup.h"
#include "platform/windows/registry.h"
#include "platform/windows/windows_version.h"

namespace platform::windows {

// The printers' vendor id as the device paths spell it: "vid_" and four
// lower-case hexadecimal digits.
WString PrinterVendorKey();

// The probe's path buffer, with the terminator: a longer path is passed
// over, and pipe names must fit it too.
inline constexpr std::size_t kProbePathChars = 256;
// The recording's path buffer, with the terminator: a longer path ends the
// recording before anything is recorded.
inline constexpr std::size_t kRecordPathChars = 512;
// The recording looks at no more than this many of the vendor's device
// paths, and at no more than this many of those with a product part.
inline constexpr std::size_t kMaxVendorPaths = 40;
inline constexpr std::size_t kMaxProductPaths = 160;

// The kind a system error code of the device adapter stands for, decided
// here, at the boundary, as the Linux back end decides libusb's.
ErrorKind KindOfSystemError(SystemError code);

// The pipes' time-out record: a read returns what is waiting or waits at
// most kTransferTimeoutMs for the first byte; a write is bounded by it.
CommTimeouts PipeTimeouts();

// A printer's write and read pipes, closed when the port goes.
class WindowsPrinterPort : public IPrinterPort {
public:
    WindowsPrinterPort(IDeviceIo& io, Handle writePipe, Handle readPipe);
    ~WindowsPrinterPort() override;
    WindowsPrinterPort(const WindowsPrinterPort&) = delete;
    WindowsPrinterPort& operator=(const WindowsPrinterPort&) = delete;

    // One write of the OS: splitting a long run is the caller's business.
    Status Write(const void* buffer, std::uint32_t length, std::uint32_t& accepted) override;
    Status Read(void* buffer, std::uint32_t capacity, std::uint32_t& received) override;
    void BeginQueuedWrites() override;
    Status EndQueuedWrites() override;

private:
    IDeviceIo& m_io;
    Handle m_writePipe;
    Handle m_readPipe;
};

class WindowsPrinterDirectory : public IPrinterDirectory {
public:
    WindowsPrinterDirectory(IDeviceSetup& setup, IDeviceIo& io, IRegistry& registry,
                            IWindowsVersion& version);

    // Asks the OS each time (once per connection attempt); the survey that
    // follows accepts devices by that answer.
    bool TellsVendorsApart() override;

    // The probe: the first device of the vendor (of any vendor outside the
    // NT family) whose path fits the probe's buffer and that opens shared
    // now; then, only when there is one, the recording: the vendor's paths
    // each opened exclusively in turn, all checks closed at the end. The
    // available printer's installed name is that of its recorded entry
    // (empty when it was not recorded): the probe asks the registry
    // nothing.
    PrinterSurvey Survey() override;

    // The vendor's device paths the recording would look at (the same
    // matching and caps), each with its serial, product id and installed
    // name, and a shared open tried and closed at once: a failed open has
    // the kind KindOfSystemError gives its code (kDenied, kBusy, kGone...)
    // and the system's own words and code; a path too long for its pipes is
    // kFailed. Only the vendor's paths, in and outside the NT family.
    std::vector<ListedPrinter> ListAll() override;

    // Opens "\PIPE00" (write) and "\PIPE01" (read) below the printer's
    // device path and gives both the pipes' time-outs. A failed open has
    // the kind KindOfSystemError gives the system's code (kDenied for a
    // refusal of this user, kBusy for a printer another program holds, kGone
    // for one no longer there) and a message with the system's own words
    // and code: "opening the write pipe: busy: ... (error 32)".
    std::unique_ptr<IPrinterPort> Open(const AttachedPrinter& printer, Status& status) override;

    // The OS's word on USB devices that arrive or leave, the vendor's only
    // (its device paths spell the vendor in either case).
    std::unique_ptr<IPrinterWatch> Watch(std::function<void()> changed) override;

    // Windows gives a printer to every user its driver was installed for: a
    // refusal comes from another program (or the driver) holding it, or
    // from a user the device's rights leave out.
    const char16_t* OpenRightsFix() const override {
        return u"Close any other program that uses the printer, or run the updater as a user "
               u"who may use the printer, then try again.";
    }

private:
    bool NtFamily();
    // The device of `index` when it is a printer candidate and opens shared;
    // `attempted` says whether an open was tried.
    DeviceOpening OpenIfPrinter(IDeviceInterfaceList& list, std::uint32_t index, bool ntFamily,
                                WString& path, bool& attempted);
    void Record(PrinterSurvey& survey);

    IDeviceSetup& m_setup;
    IDeviceIo& m_io;
    IRegistry& m_registry;
    IWindowsVersion& m_version;
    // The latest answer to the NT question. Several printers updated at once
    // may list the devices from threads of their own (a verification).
    std::mutex m_ntFamilyMutex;
    std::optional<bool> m_ntFamily;
};

}  // namespace platform::windows
