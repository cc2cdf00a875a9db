// windows.h first: shlobj.h and shellapi.h rely on its types.
// clang-format off
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>
// clang-format on

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "common/wide_text.h"
#include "platform/win32/win32_backend.h"

namespace platform::win32 {
namespace {

// Removes every trailing separator, not just one. Text made only of separators ends up empty, so
// ConfigFolder tests for that after the call.
void DropTrailingSeparator(WString& folder) {
    while (!folder.empty() && (folder.back() == u'\\' || folder.back() == u'/')) {
        folder.pop_back();
    }
}

// The override that every back end honours, so tests and the calling
// program's own test rigs can point the data folder elsewhere.
bool AppDataOverride(WString& folder) {
    const DWORD needed = GetEnvironmentVariableW(L"TESSIVON_COMMON_APPDATA", nullptr, 0);
    // The size query counts the terminator: 0 means the variable is not set and 1 means it is
    // empty, and both count as no override. The second call returns the length without the
    // terminator, so a 4-character value gives needed 5, then length 4.
    if (needed <= 1) return false;
    std::vector<wchar_t> buffer(needed, L'\0');
    const DWORD length = GetEnvironmentVariableW(L"TESSIVON_COMMON_APPDATA", buffer.data(), needed);
    if (length == 0 || length >= needed) return false;
    folder = FromWide(buffer.data(), length);
    return true;
}

}  // namespace

// Builds the arguments from the process's wide command line rather than from argv, so characters
// outside the ANSI code page survive the conversion to UTF-8.
std::vector<std::string> Win32System::CommandLineArguments(int argc, const char* const* argv) {
    int count = 0;
    // The array and its strings are one block, released by a single LocalFree when this pointer
    // goes out of scope; the loop therefore copies each string.
    const std::unique_ptr<LPWSTR, decltype(&LocalFree)> arguments(
        CommandLineToArgvW(GetCommandLineW(), &count), &LocalFree);
    // Without the system's own copy the code page's is all there is.
    if (!arguments || count < 1) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> utf8;
    utf8.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const wchar_t* argument = arguments.get()[i];
        utf8.push_back(WideToUtf8(FromWide(argument, wcslen(argument))));
    }
    return utf8;
}

// The environment variable wins over the folder of the running executable. Failure to get the
// executable's path is kFailed with the system's text; the other failures give kGone.
tessivon::Result<WString> Win32System::ConfigFolder() {
    const tessivon::Error none(tessivon::ErrorKind::kGone,
                               "this system names no configuration folder");
    WString folder;
    const DWORD needed = GetEnvironmentVariableW(L"TESSIVON_CONFIG_DIR", nullptr, 0);
    if (needed > 1) {
        std::vector<wchar_t> buffer(needed, L'\0');
        const DWORD length = GetEnvironmentVariableW(L"TESSIVON_CONFIG_DIR", buffer.data(), needed);
        // If the variable vanished or grew between the two calls, the value is not used and the
        // search goes on with the executable's folder.
        if (length > 0 && length < needed) {
            folder = FromWide(buffer.data(), length);
            DropTrailingSeparator(folder);
            if (folder.empty()) return none;
            return folder;
        }
    }
    // The installation folder: only an administrator writes there.
    std::vector<wchar_t> path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return tessivon::Error(tessivon::ErrorKind::kFailed,
                                   "the program's folder: " + SystemErrorText(GetLastError()));
        }
        // A truncated path returns the full buffer size, so only a smaller length proves the path
        // complete. The buffer doubles from 260 to 520 and so on; the last try is at 33280, the
        // first size to reach the limit below.
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        if (path.size() >= 32768) return none;
        path.resize(path.size() * 2);
    }
    const std::wstring program(path.begin(), path.end());
    // For C:\App\tool.exe the last separator is at index 6, so the first 6 characters, C:\App, are
    // kept.
    const std::size_t separator = program.find_last_of(L"\\/");
    if (separator == std::wstring::npos) return none;
    folder = FromWide(program.data(), separator);
    DropTrailingSeparator(folder);
    if (folder.empty()) return none;
    return folder;
}

bool Win32Version::IsNtFamily() {
    OSVERSIONINFOW info{};
    // The structure's size must be set before the call. The rest is zeroed, so a failed call
    // leaves platform id 0 and the answer is false.
    info.dwOSVersionInfoSize = sizeof(info);
    GetVersionExW(&info);
    return info.dwPlatformId >= VER_PLATFORM_WIN32_NT;
}

tessivon::Result<WString> Win32System::CommonAppDataFolder() {
    WString folder;
    if (AppDataOverride(folder)) {
        DropTrailingSeparator(folder);
        return folder;
    }
    const tessivon::Error none(tessivon::ErrorKind::kGone,
                               "this system names no common application-data folder");
    wchar_t buffer[MAX_PATH] = {};
    // The final FALSE asks for the path without creating the folder.
    if (!SHGetSpecialFolderPathW(nullptr, buffer, CSIDL_COMMON_APPDATA, FALSE)) return none;
    buffer[MAX_PATH - 1] = L'\0';
    folder = FromWide(buffer, wcslen(buffer));
    DropTrailingSeparator(folder);
    if (folder.empty()) return none;
    return folder;
}

tessivon::Result<WString> Win32System::CurrentDirectory() {
    const auto failed = [] {
        return tessivon::Error(tessivon::ErrorKind::kFailed,
                               "the current directory: " + SystemErrorText(GetLastError()));
    };
    const DWORD needed = GetCurrentDirectoryW(0, nullptr);
    if (needed == 0) return failed();
    std::vector<wchar_t> buffer(needed, L'\0');
    const DWORD length = GetCurrentDirectoryW(needed, buffer.data());
    // Success gives a length below needed, since needed includes the terminator. A larger value
    // means the directory changed to a longer one between the calls.
    if (length == 0 || length >= needed) return failed();
    WString folder = FromWide(buffer.data(), length);
    DropTrailingSeparator(folder);
    return folder;
}

std::string Win32System::WideToAnsi(const WString& text) {
    // The conversion call treats a length of 0 as an error, so empty text is answered here. The
    // explicit length also keeps a terminator out of the counted result.
    if (text.empty()) return {};
    const std::wstring wide = ToWide(text);
    const int length = static_cast<int>(wide.size());
    const int needed =
        WideCharToMultiByte(CP_ACP, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) return {};
    std::string out(static_cast<std::size_t>(needed), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.data(), length, out.data(), needed, nullptr, nullptr);
    return out;
}

// Mirror of WideToAnsi: one call measures, the second converts. The view need not be
// null-terminated, because its length is passed.
WString Win32System::AnsiToWide(std::string_view text) {
    if (text.empty()) return {};
    const int length = static_cast<int>(text.size());
    const int needed = MultiByteToWideChar(CP_ACP, 0, text.data(), length, nullptr, 0);
    if (needed <= 0) return {};
    std::vector<wchar_t> out(static_cast<std::size_t>(needed), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), length, out.data(), needed);
    return FromWide(out.data(), out.size());
}

std::string Win32System::UserLocale() {
    char language[16] = {};
    if (GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SISO639LANGNAME, language,
                       static_cast<int>(sizeof language)) == 0) {
        return {};
    }
    return language;
}

std::string Win32System::UtcTimestamp() {
    SYSTEMTIME now;
    GetSystemTime(&now);
    char text[32];
    // Zero-padded fields give 20 characters for a four-digit year, well within the 32 available.
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02uZ", now.wYear, now.wMonth,
                  now.wDay, now.wHour, now.wMinute, now.wSecond);
    return text;
}

void Win32System::PrintToStdout(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    // Flushed on each call, so a reader on a pipe gets the text without waiting for the buffer to
    // fill.
    std::fflush(stdout);
}

// Does not return. std::exit unwinds no stack, so objects local to the callers are not destroyed.
void Win32System::EndProgram(int exitCode) {
    // exit(), not ExitProcess(): the global objects' destructors must run
    // so the pipes are closed.
    std::fflush(stdout);
    std::exit(exitCode);
}

// The leading :: is required: without it the name would resolve to this method, which would call
// itself.
void Win32Clock::Sleep(std::uint32_t milliseconds) { ::Sleep(milliseconds); }

// Milliseconds since system start, not time of day: use differences between two readings. The
// 64-bit count avoids the wrap a 32-bit one has after about 49.7 days.
std::uint64_t Win32Clock::NowMs() const { return ::GetTickCount64(); }

}  // namespace platform::win32
