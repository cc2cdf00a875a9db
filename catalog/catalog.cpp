/*
 * Turns catalog text into checked entries and picks the newest one of a family. ParseCatalog
 * checks the document's frame, then passes each list element to ReadEntry, which fills an entry or
 * names its first problem. One bad entry refuses the whole catalog, so callers get complete
 * entries or an error, not a partial list.
 */
#include "catalog/catalog.h"

#include <cstdint>
#include <nlohmann/json.hpp>

namespace {

using tessivon::Error;
using tessivon::ErrorKind;

// Only a name in the catalog's own folder: a path, a parent or a drive
// would let whoever writes the catalog send any file the updater can read.
bool IsPlainFileName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (const char c : name) {
        // The cast matters where char is signed: bytes of non-ASCII UTF-8 letters would be
        // negative and be refused as control characters.
        if (c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20) return false;
    }
    return true;
}

bool IsHexDigest(const std::string& text) {
    if (text.size() != 64) return false;
    for (const char c : text) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

std::string Lower(std::string text) {
    for (char& c : text) {
        // Only A to F are changed, which is enough for text that has passed IsHexDigest.
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// The problem with one entry; empty when it is whole.
std::string ReadEntry(const nlohmann::json& value, CatalogEntry& entry) {
    if (!value.is_object()) return "is not an object";
    const auto text = [&value](const char* key, std::string& into) -> std::string {
        const auto found = value.find(key);
        if (found == value.end()) return std::string("has no \"") + key + "\"";
        if (!found->is_string()) return std::string("\"") + key + "\" is not a string";
        into = found->get<std::string>();
        return std::string();
    };
    std::string family;
    std::string version;
    // Checked in this order and stopped at the first problem, so an entry lacking both version and
    // file is refused for the version.
    for (const auto& [key, into] : {std::pair<const char*, std::string*>{"family", &family},
                                    {"version", &version},
                                    {"file", &entry.file},
                                    {"sha256", &entry.sha256}}) {
        if (std::string problem = text(key, *into); !problem.empty()) return problem;
    }
    if (family.size() != 1) return "\"family\" is not one letter";
    const std::optional<FirmwareVersion> parsed = ParseFirmwareVersion(version);
    if (!parsed) return "\"version\" \"" + version + "\" is not a letter and dotted numbers";
    // The entry keeps only the version's family, so a disagreement has to be caught here: family
    // "E" with version "F1.0" is refused.
    if (parsed->family != family[0]) {
        return "\"version\" \"" + version + "\" is not of the family \"" + family + "\"";
    }
    entry.version = *parsed;
    if (!IsPlainFileName(entry.file)) {
        return "\"file\" \"" + entry.file + "\" is not a plain file name in the catalog's folder";
    }
    const auto size = value.find("size");
    if (size == value.end()) return "has no \"size\"";
    // The type is tested first, so the number is read only when it is unsigned; -5 and 10.0 both
    // fail that test.
    if (!size->is_number_unsigned() || size->get<std::uint64_t>() == 0 ||
        size->get<std::uint64_t>() > static_cast<std::uint64_t>(INT32_MAX)) {
        return "\"size\" is not a whole number of bytes from 1 to 2147483647";
    }
    entry.size = size->get<std::uint64_t>();
    if (!IsHexDigest(entry.sha256)) return "\"sha256\" is not 64 hexadecimal digits";
    // Lower case gives digests that differ only in letter case one form to compare.
    entry.sha256 = Lower(entry.sha256);
    const auto notes = value.find("notes");
    if (notes != value.end()) {
        if (!notes->is_string()) return "\"notes\" is not a string";
        entry.notes = notes->get<std::string>();
    }
    return std::string();
}

}  // namespace

// The pointer leads into `firmware` and holds only while that list is unchanged; null means no
// entry of the family.
const CatalogEntry* Catalog::NewestFor(char family) const {
    const CatalogEntry* newest = nullptr;
    for (const CatalogEntry& entry : firmware) {
        if (entry.version.family != family) continue;
        // An entry without an order against the current best counts as equal, and the earlier one
        // stays.
        if (newest == nullptr || CompareVersions(entry.version, newest->version).value_or(0) > 0) {
            newest = &entry;
        }
    }
    return newest;
}

tessivon::Result<Catalog> ParseCatalog(std::string_view text, const std::string& shownName) {
    const auto refuse = [&shownName](const std::string& problem) {
        return Error(ErrorKind::kRefused, shownName + ": " + problem);
    };
    // With exceptions turned off, bad text gives a discarded value, tested next.
    const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
    if (document.is_discarded()) return refuse("is not JSON");
    if (!document.is_object()) return refuse("is not a JSON object");
    const auto format = document.find("format");
    // A format written as 1.0 is a floating-point number and is refused too.
    if (format == document.end() || !format->is_number_integer()) {
        return refuse("has no \"format\" number");
    }
    if (format->get<std::int64_t>() != kCatalogFormat) {
        return refuse("is of format " + std::to_string(format->get<std::int64_t>()) +
                      "; this updater reads format " + std::to_string(kCatalogFormat));
    }
    const auto list = document.find("firmware");
    if (list == document.end() || !list->is_array()) return refuse("has no \"firmware\" list");
    Catalog catalog;
    for (std::size_t index = 0; index < list->size(); ++index) {
        CatalogEntry entry;
        // Counted from 1 for the reader, so index 0 is reported as "entry 1".
        const std::string where = "entry " + std::to_string(index + 1);
        if (std::string problem = ReadEntry((*list)[index], entry); !problem.empty()) {
            return refuse(where + " " + problem);
        }
        // Two files for one version: which one the publisher meant is not
        // for the updater to guess.
        for (std::size_t earlier = 0; earlier < catalog.firmware.size(); ++earlier) {
            // An empty optional is not equal to 0, so versions without an order are not taken for
            // repeats.
            if (CompareVersions(catalog.firmware[earlier].version, entry.version) == 0) {
                return refuse(where + " repeats the version " + entry.version.text + " of entry " +
                              std::to_string(earlier + 1));
            }
        }
        catalog.firmware.push_back(std::move(entry));
    }
    return catalog;
}
