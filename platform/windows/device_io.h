// Device I/O adapter of the Windows printer directory: opening a device or
// one of its pipes by path, and synchronous reads and writes on the handle.
//
// Device paths have the Windows device-interface form
//   \\?\usb#vid_5e2a&pid_0031#SERIAL#{a5dcbf10-6530-11d2-901f-00c04fb951ed}
// and a printer's pipes are that path followed by "\PIPE00" (write pipe,
// host to printer) and "\PIPE01" (read pipe, printer to host).
//
// Implemented by win32 (CreateFileW, ReadFile, WriteFile, CloseHandle,
// Get/SetCommTimeouts) and by the simulated bus.
// Every call is synchronous and blocks the calling thread; none is
// thread-safe. A call that fails returns the system's error code as
// GetLastError gives it; the printer directory turns it into a kind.
#pragma once

#include <cstdint>
#include <string>

#include "platform/types.h"

namespace platform::windows {

enum Access : unsigned {
    kAccessRead = 1u,
    kAccessWrite = 2u,
};

enum Share : unsigned {
    kShareNone = 0u,
    kShareRead = 1u,
    kShareWrite = 2u,
};

inline constexpr std::uint32_t kMaxDword = 0xFFFFFFFFu;

// A system error code, as GetLastError gives it.
using SystemError = std::uint32_t;
inline constexpr SystemError kNoSystemError = 0;
// The codes the printer directory tells apart (the Windows API's values).
inline constexpr SystemError kErrorFileNotFound = 2;
inline constexpr SystemError kErrorPathNotFound = 3;
inline constexpr SystemError kErrorAccessDenied = 5;
inline constexpr SystemError kErrorInvalidHandle = 6;
inline constexpr SystemError kErrorGenFailure = 31;  // what a removed device's I/O gives
inline constexpr SystemError kErrorSharingViolation = 32;
inline constexpr SystemError kErrorSemTimeout = 121;
inline constexpr SystemError kWaitTimeout = 258;
inline constexpr SystemError kErrorIoDevice = 1117;
inline constexpr SystemError kErrorDeviceNotConnected = 1167;

// What a device call did: nothing to report, or the system's error code.
struct [[nodiscard]] DeviceStatus {
    SystemError error = kNoSystemError;
    bool Ok() const { return error == kNoSystemError; }
};

// An opened device or pipe, or why it did not open.
struct [[nodiscard]] DeviceOpening {
    Handle handle = kInvalidHandle;
    SystemError error = kNoSystemError;  // set when `handle` is kInvalidHandle
};

// The serial-style time-out record of a pipe. With
//   ReadIntervalTimeout = ReadTotalTimeoutMultiplier = MAXDWORD and
//   ReadTotalTimeoutConstant = T
// a read returns at once with whatever is waiting, or when nothing is waiting
// as soon as one byte arrives, or after T ms with nothing.
// WriteTotalTimeoutConstant bounds one write.
struct CommTimeouts {
    std::uint32_t readIntervalTimeout = 0;
    std::uint32_t readTotalTimeoutMultiplier = 0;
    std::uint32_t readTotalTimeoutConstant = 0;
    std::uint32_t writeTotalTimeoutMultiplier = 0;
    std::uint32_t writeTotalTimeoutConstant = 0;
};

class IDeviceIo {
public:
    virtual ~IDeviceIo() = default;

    // Opens an existing device or pipe (OPEN_EXISTING semantics: never
    // creates). `access` is a mask of Access, `share` of Share. Opening a
    // device with kShareNone fails while any other handle to it is open,
    // and while it is open any further open of it fails ("busy").
    // kInvalidHandle and the system's code when the path does not exist
    // (kErrorFileNotFound), the device is busy (kErrorSharingViolation),
    // access is denied (kErrorAccessDenied), or it cannot be opened.
    virtual DeviceOpening OpenExisting(const WString& path, unsigned access, unsigned share) = 0;

    // Reads at most `capacity` bytes into `buffer`. Fails with the system's
    // code (device gone, handle not readable); then `received` is 0. Works
    // with `received` = 0 when the read timed out. Waits as the handle's
    // time-outs say (see CommTimeouts).
    virtual DeviceStatus Read(Handle handle, void* buffer, std::uint32_t capacity,
                              std::uint32_t& received) = 0;

    // Writes up to `length` bytes. The device may accept fewer (a partial
    // write is not an error); `accepted` says how many. Fails with the
    // system's code (device gone, time-out with nothing accepted, handle not
    // writable); `accepted` then holds what was taken before the failure.
    virtual DeviceStatus Write(Handle handle, const void* buffer, std::uint32_t length,
                               std::uint32_t& accepted) = 0;

    // Queued writes, for a long run of data such as a firmware image.
    // Between BeginQueuedWrites and EndQueuedWrites on a write pipe, Write
    // may return as soon as its bytes are queued for the pipe (`accepted` is
    // then `length`), so that several writes are in flight at once; each
    // write stays one transfer of exactly its bytes, in order. A queued write
    // that fails makes the next Write on the handle fail, and nothing queued
    // after it is sent (the rest of the queue is cancelled). EndQueuedWrites
    // blocks until every queued write has completed or failed, ends the
    // queuing, and fails with the first failed write's code. Back ends that
    // cannot queue keep every write synchronous: the defaults.
    virtual void BeginQueuedWrites(Handle) {}
    virtual DeviceStatus EndQueuedWrites(Handle) { return {}; }

    // The system's own words for `code`, with its number, for messages:
    // "Access is denied (error 5)". Adapters without the system's texts
    // give the number alone. May be called from several threads at once;
    // blocks only while the system looks the text up.
    virtual std::string DescribeError(SystemError code) { return "error " + std::to_string(code); }

    // Closes a handle. Returns false for a handle that is not open.
    virtual bool Close(Handle handle) = 0;

    // Read and set the time-out record of a pipe. False when the handle
    // has no such settings or is not open.
    virtual bool GetCommTimeouts(Handle handle, CommTimeouts& timeouts) = 0;
    virtual bool SetCommTimeouts(Handle handle, const CommTimeouts& timeouts) = 0;
};

}  // namespace platform::windows
