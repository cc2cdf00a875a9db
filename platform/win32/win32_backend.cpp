#include "platform/win32/win32_backend.h"

#include <windows.h>

#include <cstdio>
#include <string>

#include "common/wide_text.h"

namespace platform {

std::unique_ptr<IOsBackend> CreateOsBackend() { return std::make_unique<win32::Win32Backend>(); }

}  // namespace platform

namespace platform::win32 {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 wchar_t expected");

std::wstring ToWide(const WString& text) { return std::wstring(text.begin(), text.end()); }

WString FromWide(const wchar_t* text, std::size_t length) { return WString(text, text + length); }

std::string SystemErrorText(std::uint32_t code) {
    const std::string number = "(error " + std::to_string(code) + ")";
    wchar_t* words = nullptr;
    // In the user's language where the system has it, else in English.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&words), 0, nullptr);
    if (length == 0 || words == nullptr) return number;
    WString text = FromWide(words, length);
    LocalFree(words);
    // The system ends its sentence with a full stop and a line end; the
    // sentence goes into a longer one here.
    while (!text.empty() && (text.back() == u'\r' || text.back() == u'\n' || text.back() == u' ' ||
                             text.back() == u'.')) {
        text.pop_back();
    }
    if (text.empty()) return number;
    return WideToUtf8(text) + " " + number;
}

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
