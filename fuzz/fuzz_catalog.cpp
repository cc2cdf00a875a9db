// A firmware catalog as a publisher's share could hold it: whatever parses
// must keep the promises the update relies on (a plain file name in the
// catalog's folder, a length a transfer can announce, a digest to compare,
// a version of the entry's family), and the newest of a family is never
// older than another entry of it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "catalog/catalog.h"
#include "catalog/firmware_version.h"
#include "fuzz/support/sim_world.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (const auto version = ParseFirmwareVersion(input)) {
        if (CompareVersions(*version, *version) != 0) fuzzing::Broken("a version equals itself");
    }
    const auto catalog = ParseCatalog(input, "catalog.json");
    if (!catalog) return 0;
    for (const CatalogEntry& entry : catalog.Value().firmware) {
        if (entry.file.empty() || entry.file == "." || entry.file == ".." ||
            entry.file.find_first_of("/\\:") != std::string::npos) {
            fuzzing::Broken("a catalog names only files in its own folder");
        }
        if (entry.size == 0 || entry.size > 0x7FFFFFFFu) fuzzing::Broken("a size a transfer takes");
        if (entry.sha256.size() != 64 ||
            entry.sha256.find_first_not_of("0123456789abcdef") != std::string::npos) {
            fuzzing::Broken("a digest is 64 lower-case hexadecimal digits");
        }
        const CatalogEntry* newest = catalog.Value().NewestFor(entry.version.family);
        if (newest == nullptr || CompareVersions(newest->version, entry.version).value_or(-1) < 0) {
            fuzzing::Broken("the newest of a family is at least as new as each of its entries");
        }
    }
    return 0;
}
