// The printer directory: which of the vendor's card printers are attached,
// and a port to one of them. The program's logic sees printers only through
// this contract; each back end answers it in its own OS's terms:
//   win32 / windows - the SetupAPI interface list, device paths and the
//                     registry's installed printers (platform/windows)
//   linux           - libusb devices and CUPS queues (platform/linux)
//   sim             - the simulated printers (platform/sim)
//
// Threads (every back end keeps these; update --all updates several printers
// at once, each on a thread of its own, and a stop comes from another):
//   IPrinterDirectory  Survey, ListAll and Open may be called from several
//                      threads at once; each blocks its caller while the OS
//                      lists or opens devices (on Linux the CUPS scheduler
//                      may be asked too, for up to its own time-out). A back
//                      end that keeps what a survey saw guards it, and holds
//                      no lock of its own while it waits on the OS.
//                      AccessSettings, OpenRightsFix and TellsVendorsApart
//                      may be called from any thread; they do not wait on
//                      a device. Watch may be called from any thread; its
//                      `changed` comes on a thread of the back end's (the
//                      simulator's: the one that plugged or unplugged).
//   IPrinterPort       one thread at a time per port (the printer's link is
//                      one conversation); different ports from different
//                      threads at once. Write and Read block for at most
//                      kTransferTimeoutMs each; EndQueuedWrites for as long
//                      as the queued writes take, each so bounded. A slow or
//                      silent printer holds up no other port.
//   A stop from outside (IOsBackend::ReleaseDevicesForStop) may come from
//   its own thread during any of these calls.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "platform/types.h"

namespace platform {

using tessivon::Error;
using tessivon::ErrorKind;
using tessivon::Status;

// The USB vendor id of every printer this program talks to.
inline constexpr std::uint16_t kPrinterVendorId = 0x5E2A;

// How long one transfer may take: a port's write is bounded by it, and a
// read waits at most this long for its first byte.
inline constexpr std::uint32_t kTransferTimeoutMs = 5000;

// At most this many printers are recorded for selection by name.
inline constexpr std::size_t kMaxRecordedPrinters = 10;

// One card printer of the vendor as the directory saw it.
struct AttachedPrinter {
    // The back end's own name for the device (a device path on Windows, a
    // bus position on Linux); the logic only hands it back to Open. Empty
    // in a slot of the printer table that no survey has filled.
    WString locator;
    WString productId;      // the USB product id as four hex digits, as the OS spells them
    WString serial;         // the USB serial number; may be empty
    WString installedName;  // the printer installed for this device; empty when there is none
};

// One of the vendor's printers as a listing of every attached one sees it.
struct ListedPrinter {
    AttachedPrinter printer;
    // Whether it opens for shared use now: kBusy when another program holds
    // it, kDenied when the OS refuses this user, kGone or kFailed otherwise.
    Status openable;
};

// What one look at the attached printers found.
struct PrinterSurvey {
    // The first of the vendor's printers, in the OS's order, that could be
    // opened for shared use just now; printers another program holds, or
    // that refuse this user, are passed over. The one to talk to when no
    // installed name is asked for.
    std::optional<AttachedPrinter> available;
    // When none is available, why: kFailed when the OS could not list its
    // devices at all, kDenied when at least one of the vendor's printers
    // refused this user access, otherwise kGone.
    ErrorKind unavailableReason = ErrorKind::kGone;
    // Only when one is available: the printers recorded for selection by
    // installed name, in the OS's order. A printer that cannot be opened
    // exclusively (another program holds it) ends the recording, as does an
    // eleventh printer; what was recorded before stays.
    std::vector<AttachedPrinter> recorded;
};

// An open link to one printer: its write pipe (host to printer) and read
// pipe (printer to host). Destroying the port closes both.
class IPrinterPort {
public:
    virtual ~IPrinterPort() = default;

    // Writes up to `length` bytes, bounded by kTransferTimeoutMs (5 s). The printer may take
    // fewer (not an error): `accepted` says how many. Fails with kGone
    // (unplugged), kTimedOut (nothing taken in time) or kFailed; `accepted`
    // then holds what was taken before the failure.
    virtual Status Write(const void* buffer, std::uint32_t length, std::uint32_t& accepted) = 0;

    // Reads at most `capacity` bytes: what is waiting at once, or, when
    // nothing waits, as soon as something arrives, waiting at most
    // kTransferTimeoutMs.
    // kTimedOut when nothing came (`received` is then 0); kGone or kFailed
    // when the read failed.
    virtual Status Read(void* buffer, std::uint32_t capacity, std::uint32_t& received) = 0;

    // A long run of writes (a firmware image) that may be in flight at once.
    // Between the two calls Write may return as soon as its bytes are queued
    // (`accepted` = `length`); each write stays one transfer of exactly its
    // bytes, in order, and keeps its own copy of them: the caller's memory
    // is free again once Write returns. A queued write that fails fails the next Write, and
    // nothing queued after it is sent. EndQueuedWrites waits for every
    // queued write and fails when any did. A port that cannot queue keeps
    // every write synchronous: the defaults.
    virtual void BeginQueuedWrites() {}
    virtual Status EndQueuedWrites() { return Status(); }
};

// One thing this system must have set up before a user may open the
// printers (on Linux the udev rule), as the back end found it. The texts are
// English sentences for the administrator.
struct AccessSetting {
    std::string id;      // short, lower case, words joined by "-" ("udev-rule")
    bool ok = false;     // set up as it should be
    std::string detail;  // what was found, with where
    std::string fix;     // what to do when it is not ok; empty otherwise
};

// A watch on the attached printers (IPrinterDirectory::Watch). Destroying it
// waits for a call of its `changed` under way; none comes after. It must not
// be destroyed from within `changed`.
class IPrinterWatch {
public:
    virtual ~IPrinterWatch() = default;
};

class IPrinterDirectory {
public:
    virtual ~IPrinterDirectory() = default;

    // What the system needs set up for printer access, each as found now.
    // Empty where nothing is needed: Windows opens a printer for every user
    // its driver was installed for, and simulated printers need nothing.
    virtual std::vector<AccessSetting> AccessSettings() { return {}; }

    // What the user can do when this system refuses to open a printer for
    // them, as an English sentence for the translation table: this system's
    // way of granting the right.
    virtual const char16_t* OpenRightsFix() const {
        return u"Ask an administrator to give you access to the printer, then reconnect it.";
    }

    // False where the OS lists every vendor's USB device alike and a
    // survey may take another vendor's device for the printer (Windows
    // 9x): the user must be told to leave only the printer attached.
    virtual bool TellsVendorsApart() = 0;

    // Looks at the attached printers now.
    virtual PrinterSurvey Survey() = 0;

    // Every attached printer of the vendor, in the OS's order, each with its
    // installed name and whether it opens for shared use now; nothing stays
    // open. Empty when the OS cannot list its devices.
    virtual std::vector<ListedPrinter> ListAll() = 0;

    // Opens the port of a printer the latest survey returned. kGone when it
    // is no longer there, kBusy when another program holds it, kDenied when
    // the OS refuses this user, kFailed otherwise.
    virtual std::unique_ptr<IPrinterPort> Open(const AttachedPrinter& printer, Status& status) = 0;

    // Calls `changed` each time one of the vendor's printers may have been
    // plugged in or pulled out, as the system tells it (udev's events
    // through libusb, the window messages of Windows), until the returned
    // watch is destroyed. `changed` must return at once and call nothing of
    // the directory: it only says "look again". Null where the system does
    // not tell: the caller then looks again now and then, or when asked.
    virtual std::unique_ptr<IPrinterWatch> Watch(std::function<void()> changed) {
        (void)changed;
        return nullptr;
    }
};

}  // namespace platform
