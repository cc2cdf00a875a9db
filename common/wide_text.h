// Small text helpers shared by the subsystems.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The program's text: UTF-16, like the platform's.
using WString = std::u16string;

// 8-bit text whose bytes are taken as the characters of the same code
// (ISO-8859-1): the three input text files are read this way.
inline WString Latin1ToWide(std::string_view bytes) {
    WString text;
    text.reserve(bytes.size());
    for (unsigned char byte : bytes) text.push_back(static_cast<char16_t>(byte));
    return text;
}

// ASCII letters a to z become A to Z; nothing else changes.
inline WString AsciiUpper(WString text) {
    for (char16_t& c : text) {
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    }
    return text;
}

// Position of `needle` in `text` from `from` on, or -1 (the positions of the
// device-path cutting count from 0 and use -1 for "not found").
inline int FindFrom(const WString& text, const WString& needle, int from) {
    if (from < 0) from = 0;
    if (static_cast<std::size_t>(from) > text.size()) return -1;
    std::size_t position = text.find(needle, static_cast<std::size_t>(from));
    return position == WString::npos ? -1 : static_cast<int>(position);
}

inline bool Contains(const WString& text, const WString& needle) {
    return text.find(needle) != WString::npos;
}

// Decimal digits of a number, for the protocol's length field.
inline std::string DecimalText(long long value) { return std::to_string(value); }

// UTF-8 as UTF-16. Every byte that does not start a well-formed UTF-8
// sequence (stray continuation bytes, overlong forms, encoded surrogates,
// code points above U+10FFFF, sequences cut short) becomes one U+FFFD.
WString Utf8ToWide(std::string_view text);

// UTF-16 as UTF-8. A surrogate without its partner becomes `unpaired`.
inline std::string WideToUtf8(const WString& text,
                              std::string_view unpaired = "\xEF\xBF\xBD" /* U+FFFD */) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[++i] - 0xDC00);
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            out.append(unpaired);
            continue;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

// Where "/" separates names (not on Windows), why a path the user wrote in
// UTF-8 cannot be taken as the name they meant: bytes that are not UTF-8,
// or a backslash, which the file layer reads as the program's own
// separator. Empty when it can. The command line and updater.conf ask it.
std::string ForeignPathProblem(std::string_view path);
