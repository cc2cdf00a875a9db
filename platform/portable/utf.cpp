#include "platform/portable/utf.h"

#include <cstdlib>

#include "common/wide_text.h"

namespace platform::portable {

WString Utf8ToWide(std::string_view text) { return ::Utf8ToWide(text); }

std::string WideToUtf8(const WString& text) {
    // Paths and console text: an unpaired surrogate shows as '?', like the
    // code page's default character elsewhere.
    return ::WideToUtf8(text, "?");
}

bool IsWellFormedUtf8(std::string_view text) {
    // A replacement character that was not in the text shows up as a change.
    return WideToUtf8(Utf8ToWide(text)) == text;
}

namespace {

std::optional<WString> Override(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    return Utf8ToWide(value);
}

}  // namespace

std::optional<WString> ConfigFolderOverride() { return Override("TESSIVON_CONFIG_DIR"); }

std::optional<WString> AppDataOverride() { return Override("TESSIVON_COMMON_APPDATA"); }

}  // namespace platform::portable
