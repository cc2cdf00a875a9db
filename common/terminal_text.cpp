/*
 * Walks the text one UTF-8 sequence at a time: SequenceLength measures the one at the current
 * position, and EscapeForTerminal copies it whole, or writes an escape when it is a control or
 * malformed.
 */
#include "common/terminal_text.h"

namespace {

void AppendEscape(std::string& out, unsigned value) {
    constexpr char kHex[] = "0123456789ABCDEF";
    out += "\\x";
    out += kHex[(value >> 4) & 0xF];
    out += kHex[value & 0xF];
}

// The length of the well-formed UTF-8 sequence at `at` (RFC 3629: no
// overlong forms, no surrogates, nothing above U+10FFFF), 0 when there is
// none.
std::size_t SequenceLength(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned lead = byte(0);
    std::size_t length;
    unsigned low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // Four lead bytes narrow the second byte: E0 80 would be overlong, ED A0 a surrogate, F0
        // 80 overlong, F4 90 above U+10FFFF.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // `at` is inside the text, so the subtraction cannot wrap.
    if (text.size() - at < length) return 0;
    if (byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    }
    return length;
}

}  // namespace

std::string EscapeForTerminal(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const unsigned lead = static_cast<unsigned char>(text[at]);
        const std::size_t length = SequenceLength(text, at);
        if (length == 0) {
            AppendEscape(out, lead);
            // One byte only, so that what follows a broken lead is judged by itself: E2 1B becomes
            // "\xE2\x1B", and the ESC does not pass as part of a sequence.
            ++at;
        } else if (length == 1 && (lead < 0x20 || lead == 0x7F)) {
            AppendEscape(out, lead);
            ++at;
        } else if (length == 2 && lead == 0xC2 &&
                   static_cast<unsigned char>(text[at + 1]) <= 0x9F) {
            // After C2 the second byte equals the code: C2 9B is U+009B, written "\x9B".
            AppendEscape(out, static_cast<unsigned char>(text[at + 1]));  // U+0080 to U+009F
            at += 2;
        } else {
            out.append(text.substr(at, length));
            at += length;
        }
    }
    return out;
}
