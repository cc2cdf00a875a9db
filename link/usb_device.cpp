/*
 * Finds the card printer on USB, opens a write and a read pipe to it and moves bytes through them.
 * Open first probes for any acceptable printer, then fills the global printer table and looks
 * there for the name in g_strPrinterName; the path it settles on, with a pipe suffix, gives the
 * two names to open. The pipe handles are static, so all objects share one connection, and
 * destroying any object closes it. Read and Write need a successful Open and otherwise return 0.
 */
#include "link/usb_device.h"

#include <algorithm>
#include <memory>

#include "app/hand_off.h"
#include "identify/usb_scanner.h"
#include "link/printer_table.h"
#include "localization/translation_table.h"
#include "platform/platform.h"

using platform::Handle;
using platform::kInvalidHandle;

Handle CUSBDevice::s_hWritePipe = kInvalidHandle;
Handle CUSBDevice::s_hReadPipe = kInvalidHandle;
// Set anew by each Open. While false, OpenIfPrinter accepts a device of any vendor, which is why
// Open then asks the user to leave only the printer connected.
bool g_bNtFamily = true;

namespace {

const WString kCaption = u"Firmware Updater";
const char16_t kPermissionDeniedText[] =
    u"The card printer cannot be opened: permission denied. Install the udev rule and reconnect "
    u"the printer.";
constexpr char kInvalidHandleMessage[] = "Error: File handle invalid!\n";

// The handle is forgotten after closing, so a second call does nothing. The null check lets Close,
// and with it the destructor, run when no device service is set.
void CloseHandleIfOpen(Handle& handle) {
    if (handle == kInvalidHandle) return;
    if (platform::IDeviceIo* io = platform::Current().deviceIo) io->Close(handle);
    handle = kInvalidHandle;
}

// Reads up to four hexadecimal digits, stopping at the first other character.
unsigned HexValue(const WString& digits) {
    // "1a2b" gives 6699 and "12g4" stops at the "g" with 18. Text without a leading digit gives 0.
    // The limit of four digits comes from the caller, which passes four characters.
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

void ShowOwnerlessBox(const WString& text) {
    platform::Current().messageBoxes->Show(text, kCaption, platform::MbButtons::kOk,
                                           platform::MbIcon::kNone);
}

// The fixed phrases are translated one by one, so the printer's name and the bullets never become
// part of a text to be looked up.
WString ConnectionFailureMessage() {
    const CTranslationTable& t = g_translationTable;
    const WString bullet = u"       \u2022 ";
    return t.Translate(u"Unable to connect to printer") + u" [" + g_strPrinterName + u"] \n\n " +
           t.Translate(u"make sure that the printer is:") + u"\n" + bullet +
           t.Translate(u"connected to the PC") + u"\n" + bullet + t.Translate(u"turned on") +
           u"\n" + bullet + t.Translate(u"not in the middle of a print job") + u"\n" +
           t.Translate(u"and try again");
}

}  // namespace

// By the Win32 rules for these fields, the two maximum values with a constant of 5000 make a read
// return at once with what is there, or wait up to 5 seconds for the first byte. An empty read is
// therefore an ordinary result, which Read answers with another attempt.
platform::CommTimeouts PipeTimeouts() {
    platform::CommTimeouts timeouts;
    timeouts.readIntervalTimeout = platform::kMaxDword;
    timeouts.readTotalTimeoutMultiplier = platform::kMaxDword;
    timeouts.readTotalTimeoutConstant = 5000;
    timeouts.writeTotalTimeoutMultiplier = platform::kMaxDword;
    timeouts.writeTotalTimeoutConstant = 5000;
    return timeouts;
}

CUSBDevice::CUSBDevice() {
    // A new object does not close what another one opened; it only forgets.
    s_hWritePipe = kInvalidHandle;
    s_hReadPipe = kInvalidHandle;
}

CUSBDevice::~CUSBDevice() { Close(); }

void CUSBDevice::Close() {
    CloseHandleIfOpen(s_hReadPipe);
    CloseHandleIfOpen(s_hWritePipe);
}

// All or nothing for the caller: `length` when every byte was accepted, otherwise 0, even if
// earlier chunks already reached the printer.
int CUSBDevice::Write(const unsigned char* buffer, int length) {
    platform::Services& os = platform::Current();
    if (s_hWritePipe == kInvalidHandle) {
        os.system->PrintToStdout(kInvalidHandleMessage);
        return 0;
    }
    // Nothing to send is no success: and a zero-length write would reach the
    // printer as an empty packet.
    if (length <= 0) return 0;

    int remaining = length;
    const unsigned char* position = buffer;
    while (remaining > 0) {
        const std::uint32_t chunk = static_cast<std::uint32_t>(std::min(remaining, kWriteChunk));
        std::uint32_t accepted = 0;
        const bool ok = os.deviceIo->Write(s_hWritePipe, position, chunk, accepted);
        // Keeps an overstated count from moving `position` beyond the chunk that was offered.
        accepted = std::min(accepted, chunk);
        remaining -= static_cast<int>(accepted);
        position += accepted;
        // Taking nothing counts as failure even when the call succeeded, since the loop would
        // otherwise never end.
        if (!ok || (accepted == 0 && remaining > 0)) return 0;
    }
    return length;
}

void CUSBDevice::BeginQueuedWrites() {
    if (s_hWritePipe != kInvalidHandle)
        platform::Current().deviceIo->BeginQueuedWrites(s_hWritePipe);
}

bool CUSBDevice::EndQueuedWrites() {
    // BeginQueuedWrites does nothing on a closed pipe, so the run is reported as failed here.
    if (s_hWritePipe == kInvalidHandle) return false;
    return platform::Current().deviceIo->EndQueuedWrites(s_hWritePipe);
}

// A result of 0 covers a closed pipe, no room in the buffer, a failed read and a printer that
// stayed silent; the caller cannot tell them apart.
int CUSBDevice::Read(unsigned char* buffer, int capacity, int slowPolling) {
    platform::Services& os = platform::Current();
    if (s_hReadPipe == kInvalidHandle) {
        os.system->PrintToStdout(kInvalidHandleMessage);
        return 0;
    }
    if (capacity <= 0) return 0;
    // A silent printer holds the program for minutes: whoever watches is
    // told after each empty attempt, so the user sees a wait, not a hang.
    // The attempts and their waits stay exactly as they are.
    platform::IWaitObserver* observer = os.waitObserver;
    const std::uint64_t startMs = os.clock->NowMs();
    bool reportedSilence = false;
    // Runs on every way out of the loop, but reaches the observer only if it was told of a
    // silence, so `observer` is not null when used.
    const auto endWait = [&](bool answered) {
        if (reportedSilence) observer->OnWaitEnded(answered);
    };
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        if (slowPolling) os.clock->Sleep(kSlowPollingWaitMs);
        std::uint32_t received = 0;
        // A failed call gives up at once, while a successful one with no bytes leads to the next
        // attempt.
        if (!os.deviceIo->Read(s_hReadPipe, buffer, static_cast<std::uint32_t>(capacity),
                               received)) {
            endWait(false);
            return 0;
        }
        if (received > 0) {
            endWait(true);
            return static_cast<int>(std::min<std::uint32_t>(received, capacity));
        }
        if (observer) {
            observer->OnPrinterSilent(os.clock->NowMs() - startMs);
            reportedSilence = true;
        }
    }
    endWait(false);
    return 0;
}

Handle CUSBDevice::OpenIfPrinter(platform::IDeviceInterfaceList& deviceList,
                                 std::uint32_t interfaceIndex, WString& pathOut,
                                 bool* openAttempted) {
    // Cleared first, so that each early return below says that no open was made.
    if (openAttempted) *openAttempted = false;
    WString path;
    if (!deviceList.GetInterfacePath(interfaceIndex, path)) return kInvalidHandle;

    unsigned vendorId = 0;
    std::size_t vid = path.find(u"vid_");
    // A path without "vid_" keeps vendor 0. The four characters after the mark are the id, so
    // "vid_1a2b" is read from "1a2b".
    if (vid != WString::npos) vendorId = HexValue(path.substr(vid + 4, 4));

    const bool acceptable = !g_bNtFamily || vendorId == kPrinterVendorId;
    // A path that does not fit the caller's buffer could only be cut, and a
    // cut path names another device.
    if (!acceptable || path.size() + 1 > kProbePathChars) return kInvalidHandle;

    // Handed out before the open, so the caller has the path even when the open is refused.
    pathOut = path;
    if (openAttempted) *openAttempted = true;
    return platform::Current().deviceIo->OpenExisting(
        path, platform::kAccessRead | platform::kAccessWrite,
        platform::kShareRead | platform::kShareWrite);
}

// Returns the first acceptable device already opened, and the caller must close that handle. When
// there is none, the user has been told by the time this returns.
Handle CUSBDevice::FindPrinter(const platform::InterfaceClassGuid& interfaceClass,
                               WString& pathOut) {
    std::unique_ptr<platform::IDeviceInterfaceList> list =
        platform::Current().deviceSetup->GetPresentInterfaces(interfaceClass);
    if (!list) return kInvalidHandle;

    Handle found = kInvalidHandle;
    // A printer that is there but may not be opened by this user is no
    // missing printer: the user must learn what to fix.
    bool accessDenied = false;
    for (std::uint32_t index = 0;; ++index) {
        platform::EnumResult result = list->EnumInterface(index);
        if (result == platform::EnumResult::NoMoreItems) break;
        // One unreadable entry does not hide the devices after it; only NoMoreItems ends the
        // enumeration.
        if (result == platform::EnumResult::Failed) continue;
        bool attempted = false;
        found = OpenIfPrinter(*list, index, pathOut, &attempted);
        if (found != kInvalidHandle) break;
        // The platform remembers its latest open, which may belong to an
        // earlier round: only a refusal of this round's own open counts.
        if (attempted) {
            accessDenied = accessDenied || platform::Current().deviceIo->LastOpenDenied();
        }
    }
    // Released before the message box, so the list is not held while the box is shown.
    list.reset();

    if (found == kInvalidHandle) {
        ShowOwnerlessBox(g_translationTable.Translate(
            accessDenied ? kPermissionDeniedText : u"No card printer connected to USB"));
    }
    return found;
}

// The open is only a test and its handle is closed again. What stays is the path in `pathOut`,
// which Open uses when no printer is chosen by name.
int CUSBDevice::IsPrinterPresent(const platform::InterfaceClassGuid& interfaceClass,
                                 WString& pathOut) {
    Handle handle = FindPrinter(interfaceClass, pathOut);
    if (handle == kInvalidHandle) return 0;
    platform::Current().deviceIo->Close(handle);
    return 1;
}

int CUSBDevice::Open() {
    platform::Services& os = platform::Current();
    WString linkTarget;

    // Must come before the probe below, because OpenIfPrinter decides by this flag whether to
    // check the vendor.
    g_bNtFamily = os.system->IsNtFamily();
    if (!g_bNtFamily) {
        ShowOwnerlessBox(g_translationTable.Translate(
            u"Please ensure the card printer is the only USB device connected"));
    }

    // An earlier connection is closed before the probe, which opens devices itself, and before the
    // handles are overwritten.
    CloseHandleIfOpen(s_hWritePipe);
    CloseHandleIfOpen(s_hReadPipe);

    if (!IsPrinterPresent(platform::kGuidDevInterfaceUsbDevice, linkTarget)) return 0;

    g_nSelectedPrinter = 0;
    int lastIndex = 0;
    CUSBScanner scanner;
    // The result is not consulted: entries filled before a failure stay in the table and can still
    // match by name.
    scanner.BuildPrinterTable(g_usbPrinters, lastIndex, WString());

    const WString* chosenPath = nullptr;
    int index = 0;
    for (; index <= lastIndex && index < kMaxUsbPrinters; ++index) {
        if (g_usbPrinters[index].strPrinterName == g_strPrinterName) {
            chosenPath = &g_usbPrinters[index].strDevicePath;
            break;
        }
    }
    // Without a match this is the index after the last one looked at: with `lastIndex` 1 it
    // becomes 2.
    g_nSelectedPrinter = index;

    // A printer found by name wins over the probed one. If none matches, an opened hand-off means
    // that a particular printer was asked for, so the program ends with a message; without a
    // hand-off the probed path in `linkTarget` is kept.
    if (chosenPath && !chosenPath->empty()) {
        linkTarget = *chosenPath;
    } else if (g_bHandOffOpened) {
        ShowOwnerlessBox(ConnectionFailureMessage());
        os.system->EndProgram(0);
    }

    const WString writePipeName = linkTarget + u"\\PIPE00";
    const WString readPipeName = linkTarget + u"\\PIPE01";
    // Pipe names must fit their buffers; a cut name would open another device.
    if (writePipeName.size() + 1 > kProbePathChars) return 0;

    s_hWritePipe =
        os.deviceIo->OpenExisting(writePipeName, platform::kAccessWrite, platform::kShareWrite);
    s_hReadPipe =
        os.deviceIo->OpenExisting(readPipeName, platform::kAccessRead, platform::kShareRead);
    // If only one pipe opened, its handle stays in the static member until Close or the next Open
    // releases it.
    if (s_hWritePipe == kInvalidHandle || s_hReadPipe == kInvalidHandle) return 0;

    const platform::CommTimeouts wanted = PipeTimeouts();
    for (Handle pipe : {s_hWritePipe, s_hReadPipe}) {
        platform::CommTimeouts current;
        os.deviceIo->GetCommTimeouts(pipe, current);
        os.deviceIo->SetCommTimeouts(pipe, wanted);
    }
    return 1;
}
