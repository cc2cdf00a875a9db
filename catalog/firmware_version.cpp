/*
 * Turns version text into a list of numbers, all of the text or none of it, and orders two such
 * lists number by number, the shorter filled up with zeros.
 */
#include "catalog/firmware_version.h"

#include <algorithm>

std::optional<FirmwareVersion> ParseFirmwareVersion(std::string_view text) {
    const auto isLetter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    if (text.size() < 2 || !isLetter(text[0])) return std::nullopt;
    FirmwareVersion version;
    version.family = text[0];
    version.text = std::string(text);
    std::size_t at = 1;
    while (true) {
        const std::size_t start = at;
        std::uint32_t value = 0;
        while (at < text.size() && isDigit(text[at]) && at - start < 9) {
            value = value * 10 + static_cast<std::uint32_t>(text[at] - '0');
            ++at;
        }
        // A tenth digit is refused here: nine reach at most 999999999, which fits 32 bits. An
        // empty number also ends here, so "E1." and "E1..2" are none.
        if (at == start || (at < text.size() && isDigit(text[at]))) return std::nullopt;
        version.parts.push_back(value);
        if (at == text.size()) return version;
        if (text[at] != '.') return std::nullopt;
        ++at;
    }
}

std::optional<int> CompareVersions(const FirmwareVersion& a, const FirmwareVersion& b) {
    if (a.family != b.family) return std::nullopt;
    const std::size_t count = std::max(a.parts.size(), b.parts.size());
    for (std::size_t i = 0; i < count; ++i) {
        // E2.1 against E2.1.3 compares 0 with 3 at the third number: -1.
        const std::uint32_t left = i < a.parts.size() ? a.parts[i] : 0;
        const std::uint32_t right = i < b.parts.size() ? b.parts[i] : 0;
        if (left != right) return left < right ? -1 : 1;
    }
    return 0;
}
