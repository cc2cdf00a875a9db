#include "platform/windows/windows_directory.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/windows/installed_printers.h"

namespace platform::windows {

namespace {

constexpr char16_t kWritePipeSuffix[] = u"\\PIPE00";
constexpr char16_t kReadPipeSuffix[] = u"\\PIPE01";
// The recording reads the table of every product: the product part is there
// but its digits are not compared.
constexpr char16_t kProductKey[] = u"pid_";

// Reads up to four hexadecimal digits, stopping at the first other character.
unsigned HexValue(const WString& digits) {
    unsigned value = 0;
    for (char16_t c : digits) {
        unsigned digit;
        if (c >= u'0' && c <= u'9') {
            digit = c - u'0';
        } else if (c >= u'a' && c <= u'f') {
            digit = c - u'a' + 10;
        } else if (c >= u'A' && c <= u'F') {
            digit = c - u'A' + 10;
        } else {
            break;
        }
        value = value * 16 + digit;
    }
    return value;
}

bool Contains(const WString& text, const WString& needle) {
    return text.find(needle) != WString::npos;
}

// The four characters 14 after the first "#": the product id of a path of
// the form \\?\usb#vid_xxxx&pid_xxxx#...
WString ProductIdFromPath(const WString& path) {
    const std::size_t firstHash = path.find(u'#');
    const std::size_t productStart = firstHash == WString::npos ? 13 : firstHash + 14;
    return productStart < path.size() ? path.substr(productStart, 4) : WString();
}

AttachedPrinter FromPath(const WString& path) {
    AttachedPrinter printer;
    printer.locator = path;
    printer.productId = ProductIdFromPath(path);
    printer.serial = SerialFromPath(path);
    return printer;
}

// The kind of the failure, then the system's own words and code: "opening
// the write pipe: busy: The process cannot access the file because it is
// being used by another process (error 32)".
Error OpenError(IDeviceIo& io, SystemError code, const char* what) {
    const ErrorKind kind = KindOfSystemError(code);
    return Error(kind, std::string("opening the ") + what + ": " + tessivon::KindName(kind) + ": " +
                           io.DescribeError(code));
}

// A pipe's failed transfer, told the same way; a failure of no particular
// kind keeps its plain words in front of the system's.
Error PipeError(IDeviceIo& io, SystemError code, const char* failed, const char* pipe) {
    const ErrorKind kind = KindOfSystemError(code);
    if (kind == ErrorKind::kFailed) return Error(kind, failed + (": " + io.DescribeError(code)));
    return Error(
        kind, std::string(pipe) + ": " + tessivon::KindName(kind) + ": " + io.DescribeError(code));
}

// The paths the recording looks at, in the OS's order: the vendor's (the
// first kMaxVendorPaths of them), and of those the ones with a product part
// (the first kMaxProductPaths).
std::vector<const WString*> PrinterPaths(const std::vector<WString>& devicePaths) {
    const WString vendorKey = PrinterVendorKey();
    std::vector<const WString*> vendorPaths;
    for (const WString& path : devicePaths) {
        if (vendorPaths.size() < kMaxVendorPaths && Contains(path, vendorKey)) {
            vendorPaths.push_back(&path);
        }
    }
    std::vector<const WString*> productPaths;
    for (const WString* path : vendorPaths) {
        if (productPaths.size() < kMaxProductPaths && Contains(*path, kProductKey)) {
            productPaths.push_back(path);
        }
    }
    return productPaths;
}

// Whether a port to the device opens, and why not: its pipes' names must
// fit, as Open wants them to.
Status PipeNamesFit(const WString& devicePath) {
    if (devicePath.size() + std::char_traits<char16_t>::length(kWritePipeSuffix) + 1 >
        kProbePathChars) {
        return Error(ErrorKind::kFailed, "the device path is too long for its pipes");
    }
    return Status();
}

}  // namespace

WString PrinterVendorKey() {
    static constexpr char16_t kDigits[] = u"0123456789abcdef";
    WString key = u"vid_";
    for (int shift = 12; shift >= 0; shift -= 4) key += kDigits[(kPrinterVendorId >> shift) & 0xF];
    return key;
}

ErrorKind KindOfSystemError(SystemError code) {
    switch (code) {
        case kErrorAccessDenied:
            return ErrorKind::kDenied;
        case kErrorSharingViolation:
            return ErrorKind::kBusy;
        case kErrorFileNotFound:
        case kErrorPathNotFound:
        case kErrorDeviceNotConnected:
        case kErrorGenFailure:  // the device was removed under the call
            return ErrorKind::kGone;
        case kWaitTimeout:
        case kErrorSemTimeout:
            return ErrorKind::kTimedOut;
        default:
            return ErrorKind::kFailed;
    }
}

CommTimeouts PipeTimeouts() {
    CommTimeouts timeouts;
    timeouts.readIntervalTimeout = kMaxDword;
    timeouts.readTotalTimeoutMultiplier = kMaxDword;
    timeouts.readTotalTimeoutConstant = kTransferTimeoutMs;
    timeouts.writeTotalTimeoutMultiplier = kMaxDword;
    timeouts.writeTotalTimeoutConstant = kTransferTimeoutMs;
    return timeouts;
}

// ---------- WindowsPrinterPort ----------

WindowsPrinterPort::WindowsPrinterPort(IDeviceIo& io, Handle writePipe, Handle readPipe)
    : m_io(io), m_writePipe(writePipe), m_readPipe(readPipe) {}

WindowsPrinterPort::~WindowsPrinterPort() {
    if (m_readPipe != kInvalidHandle) m_io.Close(m_readPipe);
    if (m_writePipe != kInvalidHandle) m_io.Close(m_writePipe);
}

Status WindowsPrinterPort::Write(const void* buffer, std::uint32_t length,
                                 std::uint32_t& accepted) {
    accepted = 0;
    const DeviceStatus written = m_io.Write(m_writePipe, buffer, length, accepted);
    accepted = std::min(accepted, length);
    if (!written.Ok())
        return PipeError(m_io, written.error, "the write pipe failed", "the write pipe");
    return Status();
}

Status WindowsPrinterPort::Read(void* buffer, std::uint32_t capacity, std::uint32_t& received) {
    received = 0;
    const DeviceStatus read = m_io.Read(m_readPipe, buffer, capacity, received);
    if (!read.Ok()) {
        received = 0;
        return PipeError(m_io, read.error, "the read pipe failed", "the read pipe");
    }
    received = std::min(received, capacity);
    if (received == 0) return Error(ErrorKind::kTimedOut, "nothing came");
    return Status();
}

void WindowsPrinterPort::BeginQueuedWrites() { m_io.BeginQueuedWrites(m_writePipe); }

Status WindowsPrinterPort::EndQueuedWrites() {
    const DeviceStatus ended = m_io.EndQueuedWrites(m_writePipe);
    if (!ended.Ok()) return PipeError(m_io, ended.error, "a queued write failed", "a queued write");
    return Status();
}

// ---------- WindowsPrinterDirectory ----------

WindowsPrinterDirectory::WindowsPrinterDirectory(IDeviceSetup& setup, IDeviceIo& io,
                                                 IRegistry& registry, IWindowsVersion& version)
    : m_setup(setup), m_io(io), m_registry(registry), m_version(version) {}

bool WindowsPrinterDirectory::TellsVendorsApart() {
    const std::lock_guard<std::mutex> lock(m_ntFamilyMutex);
    m_ntFamily = m_version.IsNtFamily();
    return *m_ntFamily;
}

bool WindowsPrinterDirectory::NtFamily() {
    const std::lock_guard<std::mutex> lock(m_ntFamilyMutex);
    if (!m_ntFamily) m_ntFamily = m_version.IsNtFamily();
    return *m_ntFamily;
}

DeviceOpening WindowsPrinterDirectory::OpenIfPrinter(IDeviceInterfaceList& list,
                                                     std::uint32_t index, bool ntFamily,
                                                     WString& pathOut, bool& attempted) {
    attempted = false;
    WString path;
    if (!list.GetInterfacePath(index, path)) return {};

    unsigned vendorId = 0;
    const std::size_t vid = path.find(u"vid_");
    if (vid != WString::npos) vendorId = HexValue(path.substr(vid + 4, 4));

    const bool acceptable = !ntFamily || vendorId == kPrinterVendorId;
    // A path that does not fit the probe's buffer could only be cut, and a
    // cut path names another device.
    if (!acceptable || path.size() + 1 > kProbePathChars) return {};

    pathOut = path;
    attempted = true;
    return m_io.OpenExisting(path, kAccessRead | kAccessWrite, kShareRead | kShareWrite);
}

PrinterSurvey WindowsPrinterDirectory::Survey() {
    PrinterSurvey survey;
    const bool ntFamily = NtFamily();

    std::unique_ptr<IDeviceInterfaceList> list =
        m_setup.GetPresentInterfaces(kGuidDevInterfaceUsbDevice);
    if (!list) {
        survey.unavailableReason = ErrorKind::kFailed;
        return survey;
    }

    Handle found = kInvalidHandle;
    WString path;
    // A printer that is there but may not be opened by this user is no
    // missing printer: the user must learn what to fix.
    bool accessDenied = false;
    for (std::uint32_t index = 0;; ++index) {
        const EnumResult result = list->EnumInterface(index);
        if (result == EnumResult::NoMoreItems) break;
        if (result == EnumResult::Failed) continue;
        bool attempted = false;
        const DeviceOpening opening = OpenIfPrinter(*list, index, ntFamily, path, attempted);
        found = opening.handle;
        if (found != kInvalidHandle) break;
        if (attempted && KindOfSystemError(opening.error) == ErrorKind::kDenied) {
            accessDenied = true;
        }
    }
    list.reset();

    if (found == kInvalidHandle) {
        survey.unavailableReason = accessDenied ? ErrorKind::kDenied : ErrorKind::kGone;
        return survey;
    }
    m_io.Close(found);
    survey.available = FromPath(path);

    Record(survey);
    for (const AttachedPrinter& recorded : survey.recorded) {
        if (recorded.locator == survey.available->locator) {
            survey.available->installedName = recorded.installedName;
            break;
        }
    }
    return survey;
}

void WindowsPrinterDirectory::Record(PrinterSurvey& survey) {
    // Every present USB device is listed, so the list grows past ten paths:
    // a machine with many USB devices must still find its printer.
    std::vector<WString> devicePaths;
    {
        std::unique_ptr<IDeviceInterfaceList> list =
            m_setup.GetPresentInterfaces(kGuidDevInterfaceUsbDevice);
        if (!list) return;
        for (std::uint32_t index = 0; list->EnumInterface(index) == EnumResult::Ok; ++index) {
            WString path;
            if (!list->GetInterfacePath(index, path) || path.size() + 1 > kRecordPathChars) {
                return;
            }
            devicePaths.push_back(std::move(path));
        }
    }

    const std::vector<const WString*> productPaths = PrinterPaths(devicePaths);

    // Each check stays open until the recording ends, so that a printer is
    // held while the next one is checked, and all are closed in order.
    std::vector<Handle> checks;
    for (const WString* path : productPaths) {
        if (survey.recorded.size() == kMaxRecordedPrinters) break;
        const Handle check =
            m_io.OpenExisting(*path, kAccessRead | kAccessWrite, kShareNone).handle;
        if (check == kInvalidHandle) break;
        checks.push_back(check);
        AttachedPrinter printer = FromPath(*path);
        printer.installedName = InstalledPrinterName(m_registry, *path);
        survey.recorded.push_back(std::move(printer));
    }
    for (Handle check : checks) m_io.Close(check);
}

std::vector<ListedPrinter> WindowsPrinterDirectory::ListAll() {
    // The paths are read whole and the list released before any device is
    // opened, as the recording does. Unlike the recording, a listing goes on
    // past an index that fails or a path too long for the recording's
    // buffer: one odd device must not hide the printers behind it.
    std::vector<WString> devicePaths;
    {
        std::unique_ptr<IDeviceInterfaceList> list =
            m_setup.GetPresentInterfaces(kGuidDevInterfaceUsbDevice);
        if (!list) return {};
        for (std::uint32_t index = 0;; ++index) {
            const EnumResult result = list->EnumInterface(index);
            if (result == EnumResult::NoMoreItems) break;
            if (result == EnumResult::Failed) continue;
            WString path;
            if (!list->GetInterfacePath(index, path) || path.size() + 1 > kRecordPathChars) {
                continue;
            }
            devicePaths.push_back(std::move(path));
        }
    }

    std::vector<ListedPrinter> listed;
    for (const WString* path : PrinterPaths(devicePaths)) {
        ListedPrinter entry;
        entry.printer = FromPath(*path);
        entry.printer.installedName = InstalledPrinterName(m_registry, *path);
        entry.openable = PipeNamesFit(*path);
        if (entry.openable.Ok()) {
            // The probe's shared open, closed at once: a refusal of this
            // user, a printer another program holds without sharing and one
            // that left meanwhile are each told by the OS's code.
            const DeviceOpening probe =
                m_io.OpenExisting(*path, kAccessRead | kAccessWrite, kShareRead | kShareWrite);
            if (probe.handle == kInvalidHandle) {
                entry.openable = OpenError(m_io, probe.error, "printer");
            } else {
                m_io.Close(probe.handle);
            }
        }
        listed.push_back(std::move(entry));
    }
    return listed;
}

std::unique_ptr<IPrinterPort> WindowsPrinterDirectory::Open(const AttachedPrinter& printer,
                                                            Status& status) {
    // Pipe names must fit their buffers; a cut name would open another device.
    status = PipeNamesFit(printer.locator);
    if (!status.Ok()) return nullptr;
    const WString writePipeName = printer.locator + kWritePipeSuffix;
    const WString readPipeName = printer.locator + kReadPipeSuffix;

    const DeviceOpening writeOpening = m_io.OpenExisting(writePipeName, kAccessWrite, kShareWrite);
    const Handle writePipe = writeOpening.handle;
    Status writeStatus;
    if (writePipe == kInvalidHandle)
        writeStatus = OpenError(m_io, writeOpening.error, "write pipe");
    const DeviceOpening readOpening = m_io.OpenExisting(readPipeName, kAccessRead, kShareRead);
    const Handle readPipe = readOpening.handle;
    Status readStatus;
    if (readPipe == kInvalidHandle) readStatus = OpenError(m_io, readOpening.error, "read pipe");
    if (!writeStatus.Ok() || !readStatus.Ok()) {
        if (readPipe != kInvalidHandle) m_io.Close(readPipe);
        if (writePipe != kInvalidHandle) m_io.Close(writePipe);
        status = !writeStatus.Ok() ? writeStatus : readStatus;
        return nullptr;
    }

    const CommTimeouts wanted = PipeTimeouts();
    for (Handle pipe : {writePipe, readPipe}) {
        CommTimeouts current;
        m_io.GetCommTimeouts(pipe, current);
        m_io.SetCommTimeouts(pipe, wanted);
    }
    status = Status();
    return std::make_unique<WindowsPrinterPort>(m_io, writePipe, readPipe);
}

std::unique_ptr<IPrinterWatch> WindowsPrinterDirectory::Watch(std::function<void()> changed) {
    return m_setup.WatchInterfaces(kGuidDevInterfaceUsbDevice,
                                   [changed = std::move(changed)](const WString& path) {
                                       // WM_DEVICECHANGE spells the path in capitals, SetupAPI not.
                                       WString lower = path;
                                       for (char16_t& c : lower) {
                                           if (c >= u'A' && c <= u'Z')
                                               c = static_cast<char16_t>(c - u'A' + u'a');
                                       }
                                       if (path.empty() || Contains(lower, PrinterVendorKey()))
                                           changed();
                                   });
}

}  // namespace platform::windows
