// Text from outside (a printer's answers, a history others can write) on a
// terminal: control characters could move the cursor, rewrite what was shown
// before or set the window's title, so they are shown as escapes instead.
#pragma once

#include <string>
#include <string_view>

// `text` (UTF-8) with every control character written as "\xHH": the C0
// controls and DEL as their byte, the C1 controls (U+0080 to U+009F, which
// some terminals obey like ESC [) as their two UTF-8 bytes. Everything else,
// other characters beyond ASCII and bytes that are not UTF-8 included, stays
// as it is.
inline std::string EscapeForTerminal(std::string_view text) {
    constexpr char kHex[] = "0123456789ABCDEF";
    std::string shown;
    shown.reserve(text.size());
    const auto escape = [&shown, &kHex](unsigned char byte) {
        shown += "\\x";
        shown += kHex[byte >> 4];
        shown += kHex[byte & 0xF];
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F) {
            escape(byte);
        } else if (byte == 0xC2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            escape(byte);
            escape(static_cast<unsigned char>(text[++i]));
        } else {
            shown += text[i];
        }
    }
    return shown;
}
