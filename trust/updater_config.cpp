/*
 * Reads the settings in one pass: each line is trimmed, split at its equals sign, checked against
 * the names met so far and stored in the config under its name. The first line that does not fit
 * ends the pass with an error, so a caller gets either a config built from the whole text or none.
 */
#include "trust/updater_config.h"

#include <vector>

#include "common/wide_text.h"

using tessivon::Error;
using tessivon::ErrorKind;

namespace {

std::string_view Trimmed(std::string_view text) {
    // A carriage return counts as space, so files with CRLF line ends read the same. Newlines need
    // no mention here: the text is already split at them.
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}

Error LineError(const std::string& fileName, std::size_t line, const std::string& what) {
    return Error(ErrorKind::kRefused, fileName + ", line " + std::to_string(line) + ": " + what);
}

}  // namespace

tessivon::Result<UpdaterConfig> ParseUpdaterConfig(std::string_view text,
                                                   const std::string& fileName) {
    UpdaterConfig config;
    // Windows editors save UTF-8 with a byte-order mark in front.
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
        text.remove_prefix(kByteOrderMark.size());
    }
    std::vector<std::string> seen;
    std::size_t number = 0;
    while (!text.empty()) {
        // Counted before blank and comment lines are skipped, so the number matches what an editor
        // shows.
        ++number;
        const std::size_t end = text.find('\n');
        const std::string_view line = Trimmed(text.substr(0, end));
        // The last line may have no newline. Then `end` is npos, and npos + 1 would wrap to 0:
        // nothing would be removed and the loop would never end.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty() || line.front() == '#') continue;
        // Only the first equals sign splits, so `catalog = /srv/a=b` gives the folder `/srv/a=b`.
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            return LineError(fileName, number,
                             "expected \"name = value\", found \"" + std::string(line) + "\"");
        }
        const std::string name(Trimmed(line.substr(0, equals)));
        const std::string value(Trimmed(line.substr(equals + 1)));
        for (const auto& earlier : seen) {
            if (earlier == name)
                return LineError(fileName, number, "\"" + name + "\" is set a second time");
        }
        seen.push_back(name);
        if (name == "require_signature") {
            if (value == "true") {
                config.requireSignature = true;
            } else if (value == "false") {
                config.requireSignature = false;
            } else {
                return LineError(
                    fileName, number,
                    "require_signature must be true or false, found \"" + value + "\"");
            }
        } else if (name == "catalog") {
            if (value.empty()) return LineError(fileName, number, "catalog names no folder");
            // The same folder must be meant as on the command line.
            if (const std::string problem = ForeignPathProblem(value); !problem.empty()) {
                return LineError(fileName, number,
                                 "the catalog folder \"" + value + "\" " + problem);
            }
            config.catalogFolder = value;
        } else {
            return LineError(
                fileName, number,
                "unknown setting \"" + name + "\" (known: require_signature, catalog)");
        }
    }
    return config;
}
