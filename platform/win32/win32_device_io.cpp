/*
 * The device calls here pass blocking opens, reads, writes and timeout settings to Windows and
 * keep enough record of them for another thread to stop everything. One mutex guards the set of
 * open handles, the count of reads and writes in progress and the stopped flag. Opens, closes and
 * timeout calls run wholly under it, while a read or write takes it only before and after its
 * blocking call. A stop sets the flag, cancels, waits for the count to reach zero, then closes
 * what is left; calls that meet the flag never return.
 */
#include <windows.h>

#include <chrono>

#include "platform/win32/win32_backend.h"

namespace platform::win32 {

using namespace platform::windows;

namespace {

HANDLE ToNative(Handle handle) { return reinterpret_cast<HANDLE>(handle); }

// How long a stop waits for cancelled I/O to end before it closes the
// handles anyway.
constexpr std::chrono::seconds kCancelBound{2};

}  // namespace

static_assert(sizeof(Handle) == sizeof(HANDLE), "a HANDLE must fit a platform handle");
// The printer directory names the codes it tells apart without the OS's
// headers: they must be the OS's own.
static_assert(kErrorFileNotFound == ERROR_FILE_NOT_FOUND &&
                  kErrorPathNotFound == ERROR_PATH_NOT_FOUND &&
                  kErrorAccessDenied == ERROR_ACCESS_DENIED &&
                  kErrorInvalidHandle == ERROR_INVALID_HANDLE &&
                  kErrorGenFailure == ERROR_GEN_FAILURE &&
                  kErrorSharingViolation == ERROR_SHARING_VIOLATION &&
                  kErrorSemTimeout == ERROR_SEM_TIMEOUT && kWaitTimeout == WAIT_TIMEOUT &&
                  kErrorIoDevice == ERROR_IO_DEVICE &&
                  kErrorDeviceNotConnected == ERROR_DEVICE_NOT_CONNECTED,
              "the device adapter's error codes are the system's");

namespace {

// The code of a call that failed; never "no error", even from a call that
// failed without setting one.
SystemError LastSystemError() {
    const DWORD code = GetLastError();
    return code == ERROR_SUCCESS ? kErrorIoDevice : static_cast<SystemError>(code);
}

}  // namespace

DeviceOpening Win32DeviceIo::OpenExisting(const WString& path, unsigned access, unsigned share) {
    Lock lock(m_mutex);
    ParkIfStopped(lock);
    DWORD desired = 0;
    if (access & kAccessRead) desired |= GENERIC_READ;
    if (access & kAccessWrite) desired |= GENERIC_WRITE;
    DWORD sharing = 0;
    if (share & kShareRead) sharing |= FILE_SHARE_READ;
    if (share & kShareWrite) sharing |= FILE_SHARE_WRITE;
    const std::wstring widePath = ToWide(path);
    // With no FILE_FLAG_OVERLAPPED the handle is synchronous, so each read or write blocks its
    // thread. A `share` of 0 leaves `sharing` at 0, and no one else can open the device meanwhile.
    HANDLE h = CreateFileW(widePath.c_str(), desired, sharing, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {kInvalidHandle, LastSystemError()};
    // Recorded under the same lock as the open, so a stop cannot slip in between and miss the
    // handle.
    m_open.insert(reinterpret_cast<Handle>(h));
    return {reinterpret_cast<Handle>(h), kNoSystemError};
}

DeviceStatus Win32DeviceIo::Read(Handle handle, void* buffer, std::uint32_t capacity,
                                 std::uint32_t& received) {
    received = 0;
    if (handle == kInvalidHandle) return {kErrorInvalidHandle};
    DWORD got = 0;
    // The mutex is free again once BeginIo returns: held across ReadFile, it would keep a stop
    // from getting in to cancel.
    BeginIo();
    const BOOL ok = ReadFile(ToNative(handle), buffer, capacity, &got, nullptr);
    // Taken before EndIo, whose bookkeeping may call into the OS.
    const SystemError error = ok ? kNoSystemError : LastSystemError();
    EndIo();
    if (!ok) return {error};
    received = got;
    return {};
}

DeviceStatus Win32DeviceIo::Write(Handle handle, const void* buffer, std::uint32_t length,
                                  std::uint32_t& accepted) {
    accepted = 0;
    if (handle == kInvalidHandle) return {kErrorInvalidHandle};
    DWORD put = 0;
    BeginIo();
    const BOOL ok = WriteFile(ToNative(handle), buffer, length, &put, nullptr);
    const SystemError error = ok ? kNoSystemError : LastSystemError();
    EndIo();
    // Unlike Read, which leaves its count at 0 on failure, this passes on the count of a failed
    // write too.
    accepted = put;
    return {error};
}

bool Win32DeviceIo::Close(Handle handle) {
    Lock lock(m_mutex);
    ParkIfStopped(lock);
    if (handle == kInvalidHandle) return false;
    // Erased before the close and under the same lock, so that a stop never closes this handle a
    // second time.
    m_open.erase(handle);
    return CloseHandle(ToNative(handle)) != FALSE;
}

void Win32DeviceIo::ReleaseForStop() {
    Lock lock(m_mutex);
    // Set before the wait gives up the mutex: calls that come in during the wait park instead of
    // starting new I/O.
    m_stopped = true;
    // CancelIoEx with no OVERLAPPED cancels requests of any thread on the handle; CancelIo would
    // reach only the calling thread's.
    for (Handle handle : m_open) CancelIoEx(ToNative(handle), nullptr);
    m_ioEnded.wait_for(lock, kCancelBound, [this] { return m_ioInProgress == 0; });
    for (Handle handle : m_open) CloseHandle(ToNative(handle));
    m_open.clear();
}

void Win32DeviceIo::ParkIfStopped(Lock& lock) {
    if (!m_stopped) return;
    // Sleeping with the mutex held would keep ReleaseForStop from taking it back after its wait.
    lock.unlock();
    for (;;) ::Sleep(INFINITE);
}

void Win32DeviceIo::BeginIo() {
    Lock lock(m_mutex);
    ParkIfStopped(lock);
    ++m_ioInProgress;
}

void Win32DeviceIo::EndIo() {
    Lock lock(m_mutex);
    // Counted down before parking, or the stop would sit out its full two seconds. With two calls
    // in progress, the first to end leaves 1 and the stop waits on; the second leaves 0 and it
    // goes ahead.
    --m_ioInProgress;
    m_ioEnded.notify_all();
    ParkIfStopped(lock);
}

bool Win32DeviceIo::GetCommTimeouts(Handle handle, CommTimeouts& timeouts) {
    Lock lock(m_mutex);
    ParkIfStopped(lock);
    if (handle == kInvalidHandle) return false;
    COMMTIMEOUTS native{};
    // The `::` is needed, as the member of the same name hides the API function. On failure the
    // caller's `timeouts` stay untouched.
    if (!::GetCommTimeouts(ToNative(handle), &native)) return false;
    timeouts.readIntervalTimeout = native.ReadIntervalTimeout;
    timeouts.readTotalTimeoutMultiplier = native.ReadTotalTimeoutMultiplier;
    timeouts.readTotalTimeoutConstant = native.ReadTotalTimeoutConstant;
    timeouts.writeTotalTimeoutMultiplier = native.WriteTotalTimeoutMultiplier;
    timeouts.writeTotalTimeoutConstant = native.WriteTotalTimeoutConstant;
    return true;
}

bool Win32DeviceIo::SetCommTimeouts(Handle handle, const CommTimeouts& timeouts) {
    Lock lock(m_mutex);
    ParkIfStopped(lock);
    if (handle == kInvalidHandle) return false;
    // All five values are replaced together, so a caller who wants to change one must fill in the
    // others, for example from GetCommTimeouts.
    COMMTIMEOUTS native{};
    native.ReadIntervalTimeout = timeouts.readIntervalTimeout;
    native.ReadTotalTimeoutMultiplier = timeouts.readTotalTimeoutMultiplier;
    native.ReadTotalTimeoutConstant = timeouts.readTotalTimeoutConstant;
    native.WriteTotalTimeoutMultiplier = timeouts.writeTotalTimeoutMultiplier;
    native.WriteTotalTimeoutConstant = timeouts.writeTotalTimeoutConstant;
    return ::SetCommTimeouts(ToNative(handle), &native) != FALSE;
}

}  // namespace platform::win32
