#include "platform/win32/win32_backend.h"

namespace platform {

std::unique_ptr<IOsBackend> CreateOsBackend() { return std::make_unique<win32::CWin32Backend>(); }

}  // namespace platform

namespace platform::win32 {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 wchar_t expected");

std::wstring ToWide(const WString& text) { return std::wstring(text.begin(), text.end()); }

WString FromWide(const wchar_t* text, std::size_t length) { return WString(text, text + length); }

}  // namespace platform::win32
