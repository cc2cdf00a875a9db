// A firmware catalog: catalog.json in a folder (local or a mounted share)
// beside the firmware files it names.
//
//   {"format": 1, "firmware": [
//     {"family": "E", "version": "E2.10", "file": "E2.10.bin", "size": 1048576,
//      "sha256": "<64 hex digits>", "notes": "Fixes ..."}]}
//
// Parsing checks the whole document before any of it is used: a catalog
// with one bad entry is refused whole, naming the file and the entry, so
// that no printer is updated from a catalog its publisher did not mean.
// Keys this version does not know are ignored (a later format 1 may add
// some). Reads no file itself: the caller hands over the text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/firmware_version.h"
#include "common/result.h"

struct CatalogEntry {
    FirmwareVersion version;  // its family is the entry's "family"
    std::string file;         // a plain file name in the catalog's folder
    std::uint64_t size = 0;   // 1 byte to 2 GiB - 1, what a transfer can announce
    std::string sha256;       // 64 lower-case hexadecimal digits
    std::string notes;        // may be empty
};

struct Catalog {
    std::vector<CatalogEntry> firmware;  // in the document's order

    // The newest entry of the family; nullptr when the catalog has none.
    const CatalogEntry* NewestFor(char family) const;
};

inline constexpr char kCatalogFileName[] = "catalog.json";
inline constexpr int kCatalogFormat = 1;

// `shownName` names the file in errors ("/srv/fw/catalog.json: entry 2: ...").
tessivon::Result<Catalog> ParseCatalog(std::string_view text, const std::string& shownName);
