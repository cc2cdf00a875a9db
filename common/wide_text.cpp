/*
 * Decodes UTF-8 into UTF-16, one sequence at a time with a replacement for what is malformed, and
 * judges paths by sending them through that conversion and back.
 */
#include "common/wide_text.h"

namespace {

constexpr char16_t kReplacement = 0xFFFD;

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Takes a code point up to U+10FFFF that is no surrogate, which the caller has checked. Above
// U+FFFF it makes a pair: U+1F600 less 0x10000 is 0xF600, giving D83D and DE00.
void AppendCodePoint(WString& out, char32_t cp) {
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

}  // namespace

WString Utf8ToWide(std::string_view text) {
    WString out;
    out.reserve(text.size());
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            out.push_back(lead);
            ++i;
            continue;
        }
        std::size_t length = 0;
        char32_t cp = 0;
        char32_t minimum = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            cp = lead & 0x1F;
            minimum = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            cp = lead & 0x0F;
            minimum = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            cp = lead & 0x07;
            minimum = 0x10000;
        }
        // Length 0 is a byte that cannot lead: a continuation, C0, C1 or F5 and up.
        bool valid = length != 0 && i + length <= n;
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto byte = static_cast<unsigned char>(text[i + k]);
            if (!IsContinuation(byte)) {
                valid = false;
            } else {
                cp = (cp << 6) | (byte & 0x3F);
            }
        }
        // Lead and continuation bits alone do not prove a sequence: E0 80 AF decodes to 0x2F,
        // below the 0x800 that three bytes must reach, and ED A0 80 to the surrogate D800.
        if (valid && (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) {
            valid = false;
        }
        if (valid) {
            AppendCodePoint(out, cp);
            i += length;
        } else {
            out.push_back(kReplacement);
            // Past one byte only: E2 82 at the end of the text gives two U+FFFD.
            ++i;
        }
    }
    return out;
}

std::string ForeignPathProblem(std::string_view path) {
#if defined(_WIN32)
    (void)path;
    return std::string();
#else
    // Every byte that is not UTF-8 comes back as U+FFFD, so only well-formed
    // text survives the round trip unchanged.
    if (WideToUtf8(Utf8ToWide(path)) != path) return "is not valid UTF-8";
    // Reached with well-formed text only; a U+FFFD spelled out in the path passes the check above
    // too.
    if (path.find('\\') != std::string_view::npos) {
        return "holds a backslash, which this program cannot take as part of a name here";
    }
    return std::string();
#endif
}
