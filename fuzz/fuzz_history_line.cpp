// The update history's reader: any bytes as "history.jsonl", a file others
// may write into.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/support/sim_world.h"
#include "update/history.h"

namespace {}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using fuzzing::Broken;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::vector<HistoryEntry> entries = ParseHistory(text);

    // Only whole lines are entries: a cut last line is nothing.
    std::size_t lineEnds = 0;
    for (char c : text) lineEnds += c == '\n';
    if (entries.size() > lineEnds) Broken("at most one entry per whole line");

    for (const HistoryEntry& entry : entries) {
        // What was read is written back as one line and read back the same.
        const std::string line = HistoryLine(entry);
        if (line.empty() || line.back() != '\n' || line.find('\n') != line.size() - 1) {
            Broken("an entry is written as one line");
        }
        const std::vector<HistoryEntry> again = ParseHistory(line);
        if (again.size() != 1 || !(again[0] == entry)) {
            Broken("an entry read is written and read back the same");
        }
    }
    return 0;
}
