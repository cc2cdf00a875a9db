// Firmware versions as printers report them and catalogs name them: a family
// letter, then numbers separated by dots ("E2.10"). Only versions of one
// family compare, and they compare by their numbers in order, not as text:
// E2.9 < E2.10 < E10.0, and E1.05 is E1.5.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct FirmwareVersion {
    char family = 0;                   // the first letter, as written
    std::vector<std::uint32_t> parts;  // the numbers, at least one
    std::string text;                  // as written
};

// Below 0 when `a` is older than `b`, 0 when the same, above 0 when newer.
// Another family's version is neither older nor newer: none. Missing
// trailing numbers count as 0 (E2.1 is E2.1.0).
std::optional<int> CompareVersions(const FirmwareVersion& a, const FirmwareVersion& b);

// A letter, then one or more numbers of at most nine digits separated by
// single dots; anything else (a suffix, a space, an empty part) is none,
// since it could not be put in order with certainty.
std::optional<FirmwareVersion> ParseFirmwareVersion(std::string_view text);
