#include "platform/win32/win32_backend.h"

#include <windows.h>

#include <cstdio>

namespace platform {

std::unique_ptr<IOsBackend> CreateOsBackend() { return std::make_unique<win32::Win32Backend>(); }

}  // namespace platform

namespace platform::win32 {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 wchar_t expected");

std::wstring ToWide(const WString& text) { return std::wstring(text.begin(), text.end()); }

WString FromWide(const wchar_t* text, std::size_t length) { return WString(text, text + length); }

void Win32Backend::ConnectConsole(bool create) {
    // The program is a windowed one, so it starts without a console: reach
    // the one it was started from (for --help, errors and --console), or
    // open one when the console dialog is wanted and there is none.
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (output != nullptr && output != INVALID_HANDLE_VALUE) return;
    if (!AttachConsole(ATTACH_PARENT_PROCESS) && !(create && AllocConsole())) return;
    std::FILE* ignored = nullptr;
    ignored = std::freopen("CONIN$", "r", stdin);
    ignored = std::freopen("CONOUT$", "w", stdout);
    ignored = std::freopen("CONOUT$", "w", stderr);
    (void)ignored;
}

}  // namespace platform::win32
