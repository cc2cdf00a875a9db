#include "update/history.h"

#include <memory>
#include <nlohmann/json.hpp>

#include "update/result_file.h"

namespace {

using Json = nlohmann::json;

WString HistoryPath(platform::ISystem& system) {
    WString folder;
    if (!system.CommonAppDataFolder(folder)) folder.clear();
    return folder + kDataFolderName + system.AnsiToWide(kHistoryFileName);
}

}  // namespace

std::string HistoryLine(const HistoryEntry& entry) {
    Json line = {
        {"time", entry.time},
        {"printer", entry.printerName},
        {"serial", entry.serial},
        {"version_before", entry.versionBefore},
        {"version_offered", entry.versionOffered},
        {"firmware_file", entry.firmwareFile},
        {"firmware_size", entry.firmwareSize},
        {"byte_sum", entry.byteSum},
        {"bytes_sent", entry.bytesSent},
        {"outcome", entry.outcome},
        {"reason", entry.reason},
        {"duration_ms", entry.durationMs},
        {"verified_version", entry.verifiedVersion ? Json(*entry.verifiedVersion) : Json(nullptr)},
    };
    // A text that is not UTF-8 is written with its bad bytes replaced
    // rather than losing the whole entry.
    return line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::vector<HistoryEntry> ParseHistory(std::string_view text) {
    std::vector<HistoryEntry> entries;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // A last line without its line end was cut while it was written.
        if (end == std::string_view::npos) break;
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        const Json value = Json::parse(line, nullptr, /*allow_exceptions=*/false);
        if (!value.is_object()) continue;
        try {
            HistoryEntry entry;
            entry.time = value.at("time").get<std::string>();
            entry.printerName = value.at("printer").get<std::string>();
            entry.serial = value.at("serial").get<std::string>();
            entry.versionBefore = value.at("version_before").get<std::string>();
            entry.versionOffered = value.at("version_offered").get<std::string>();
            entry.firmwareFile = value.at("firmware_file").get<std::string>();
            entry.firmwareSize = value.at("firmware_size").get<std::uint64_t>();
            entry.byteSum = value.at("byte_sum").get<std::int32_t>();
            entry.bytesSent = value.at("bytes_sent").get<std::uint64_t>();
            entry.outcome = value.at("outcome").get<std::string>();
            entry.reason = value.at("reason").get<std::string>();
            entry.durationMs = value.at("duration_ms").get<std::uint64_t>();
            const Json& verified = value.at("verified_version");
            if (!verified.is_null()) entry.verifiedVersion = verified.get<std::string>();
            entries.push_back(std::move(entry));
        } catch (const Json::exception&) {
            // Not an entry of ours: skipped like a cut line.
        }
    }
    return entries;
}

bool HistoryFile::Append(const HistoryEntry& entry) {
    const WString path = HistoryPath(m_system);
    if (path.size() + 1 > kMaxPathChars) return false;
    const std::string line = HistoryLine(entry);
    return m_files.AppendWhole(path, line.data(), line.size());
}

std::vector<HistoryEntry> HistoryFile::Read() {
    const WString path = HistoryPath(m_system);
    if (path.size() + 1 > kMaxPathChars) return {};
    std::string text;
    try {
        std::unique_ptr<platform::IInputFile> file =
            m_files.OpenReadNoFollow(path, platform::ShareMode::kShareAll);
        if (!file) return {};
        char block[64 * 1024];
        for (std::size_t got; (got = file->Read(block, sizeof block)) > 0;) text.append(block, got);
    } catch (const platform::FileError&) {
        // What was read before the error still counts.
    }
    return ParseHistory(text);
}
