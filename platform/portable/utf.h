// Conversions between UTF-8 (the 8-bit text of POSIX systems and of the
// simulation's configuration) and the program's UTF-16 text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/types.h"

namespace platform::portable {

// Every byte that does not start a well-formed UTF-8 sequence (stray
// continuation bytes, overlong forms, encoded surrogates, code points above
// U+10FFFF, sequences cut short) becomes one U+FFFD.
WString Utf8ToWide(std::string_view text);

// An unpaired surrogate becomes '?'.
std::string WideToUtf8(const WString& text);

// Whether `text` is well-formed UTF-8 throughout (what Utf8ToWide takes
// without a replacement).
bool IsWellFormedUtf8(std::string_view text);

// The value of TESSIVON_COMMON_APPDATA (UTF-8) when it is set and not empty.
std::optional<WString> AppDataOverride();
// The value of TESSIVON_CONFIG_DIR (UTF-8) when it is set and not empty.
std::optional<WString> ConfigFolderOverride();

}  // namespace platform::portable
