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
