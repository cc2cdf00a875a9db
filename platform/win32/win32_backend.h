// The Win32 back end: each platform service over the Windows API, the
// printers through the Windows printer directory over the adapters below.
// The classes are visible so that tests can run one service against the
// real calls (under Wine on the build machine).
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "platform/os_backend.h"
#include "platform/windows/device_io.h"
#include "platform/windows/device_setup.h"
#include "platform/windows/registry.h"
#include "platform/windows/windows_directory.h"
#include "platform/windows/windows_version.h"

namespace platform::win32 {

// The system's own words for the error `code` (as GetLastError gives it),
// in UTF-8 and followed by its number: "Access is denied (error 5)". Just
// the number where the system has no words for it. May be called from
// several threads at once.
std::string SystemErrorText(std::uint32_t code);

class Win32DeviceSetup : public windows::IDeviceSetup {
public:
    std::unique_ptr<windows::IDeviceInterfaceList> GetPresentInterfaces(
        const windows::InterfaceClassGuid& interfaceClass) override;
    // A message-only window on a thread of its own, registered for the
    // class's arrivals and removals (RegisterDeviceNotification).
    std::unique_ptr<IPrinterWatch> WatchInterfaces(
        const windows::InterfaceClassGuid& interfaceClass,
        std::function<void(const WString& path)> arrivedOrLeft) override;
};

class Win32DeviceIo : public windows::IDeviceIo {
public:
    windows::DeviceOpening OpenExisting(const WString& path, unsigned access,
                                        unsigned share) override;
    windows::DeviceStatus Read(Handle handle, void* buffer, std::uint32_t capacity,
                               std::uint32_t& received) override;
    windows::DeviceStatus Write(Handle handle, const void* buffer, std::uint32_t length,
                                std::uint32_t& accepted) override;
    std::string DescribeError(windows::SystemError code) override { return SystemErrorText(code); }
    bool Close(Handle handle) override;
    bool GetCommTimeouts(Handle handle, windows::CommTimeouts& timeouts) override;
    bool SetCommTimeouts(Handle handle, const windows::CommTimeouts& timeouts) override;

    // For a stop from another thread (the console's control handler):
    // cancels the reads and writes in progress and closes every open handle.
    // Every later call, and each call whose I/O was cancelled, blocks for
    // good: the process is ending.
    void ReleaseForStop();

private:
    using Lock = std::unique_lock<std::mutex>;
    void ParkIfStopped(Lock& lock);
    // Bookkeeping around one blocking read or write.
    void BeginIo();
    void EndIo();

    std::mutex m_mutex;
    std::condition_variable m_ioEnded;
    std::set<Handle> m_open;
    int m_ioInProgress = 0;
    bool m_stopped = false;
};

class Win32Registry : public windows::IRegistry {
public:
    std::unique_ptr<windows::IRegistryKey> OpenLocalMachineKey(const WString& subkey) override;
};

class Win32FileSystem : public IFileSystem {
public:
    InputFileResult OpenRead(const WString& path, ShareMode share) override;
    InputFileResult OpenReadNoFollow(const WString& path, ShareMode share) override;
    OutputFileResult CreateForWrite(const WString& path) override;
    OutputFileResult CreateNew(const WString& path) override;
    Status ReplaceWhole(const WString& path, const void* data, std::size_t count) override;
    Status AppendWhole(const WString& path, const void* data, std::size_t count) override;
    Status Delete(const WString& path) override;
    tessivon::Result<std::vector<WString>> ListFiles(const WString& folder) override;
    Status ProbeWritable(const WString& folder) override;
    Status CheckReadable(const WString& path) override;
    bool PathFits(const WString& path) const override;
};

class Win32Version : public windows::IWindowsVersion {
public:
    bool IsNtFamily() override;  // GetVersionExW
};

class Win32System : public ISystem {
public:
    tessivon::Result<WString> CommonAppDataFolder() override;
    tessivon::Result<WString> CurrentDirectory() override;
    tessivon::Result<WString> ConfigFolder() override;  // the executable's folder
    std::string WideToAnsi(const WString& text) override;
    WString AnsiToWide(std::string_view text) override;
    std::vector<std::string> CommandLineArguments(int argc, const char* const* argv) override;
    std::string UtcTimestamp() override;
    std::string UserLocale() override;  // the user's ISO 639 language
    void PrintToStdout(std::string_view text) override;
    [[noreturn]] void EndProgram(int exitCode) override;
};

class Win32Clock : public IClock {
public:
    void Sleep(std::uint32_t milliseconds) override;
    std::uint64_t NowMs() const override;  // GetTickCount64
};

// The Application event log, from the source the installer registers
// ("Tessivon Updater", its messages in the program's message table). Each
// entry is the event of its outcome, its level the event's type and its
// fields the inserts, in order. The source is registered at the first entry
// and kept until the program ends. Several threads may write at once;
// nothing is said when the log cannot be written.
class Win32EventLog : public ISystemLog {
public:
    Win32EventLog() = default;
    Win32EventLog(const Win32EventLog&) = delete;
    Win32EventLog& operator=(const Win32EventLog&) = delete;
    ~Win32EventLog() override;
    void Write(const SystemLogEntry& entry) noexcept override;

private:
    std::once_flag m_registered;
    void* m_source = nullptr;  // the event source's handle; null when not registered
};

class Win32Backend : public IOsBackend {
public:
    IPrinterDirectory& Printers() override { return m_printers; }
    IFileSystem& Files() override { return m_files; }
    ISystem& System() override { return m_system; }
    IClock& Clock() override { return m_clock; }
    ISystemLog& SystemLog() override { return m_eventLog; }
    void ConnectConsole(bool create) override;
    void ReleaseDevicesForStop() override { m_deviceIo.ReleaseForStop(); }

private:
    Win32DeviceSetup m_deviceSetup;
    Win32DeviceIo m_deviceIo;
    Win32Registry m_registry;
    Win32Version m_version;
    windows::WindowsPrinterDirectory m_printers{m_deviceSetup, m_deviceIo, m_registry, m_version};
    Win32FileSystem m_files;
    Win32System m_system;
    Win32Clock m_clock;
    Win32EventLog m_eventLog;
};

// WString and the Windows API's wchar_t strings hold the same UTF-16 units.
std::wstring ToWide(const WString& text);
WString FromWide(const wchar_t* text, std::size_t length);

}  // namespace platform::win32
