#include "update/history.h"

#include <climits>
#include <memory>
#include <nlohmann/json.hpp>

#include "common/wide_text.h"
#include "update/result_file.h"

namespace {

using Json = nlohmann::json;

WString HistoryPath(platform::ISystem& system) {
    return DataFolderPath(system) + system.AnsiToWide(kHistoryFileName);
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
    // Fields added later come only where they say something, so a line of
    // an update without trust in firmware reads as it always did.
    if (!entry.signature.empty()) line["signature"] = entry.signature;
    if (!entry.signatureKeyId.empty()) line["signature_key_id"] = entry.signatureKeyId;
    if (!entry.trustedComment.empty()) line["trusted_comment"] = entry.trustedComment;
    if (!entry.reasonCode.empty()) line["reason_code"] = entry.reasonCode;
    if (!entry.causeCode.empty()) line["cause_code"] = entry.causeCode;
    // A text that is not UTF-8 is written with its bad bytes replaced
    // rather than losing the whole entry.
    return line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

namespace {

// The field as text; false when it is missing or not a string.
bool TextField(const Json& object, const char* name, std::string& text) {
    const auto found = object.find(name);
    if (found == object.end() || !found->is_string()) return false;
    text = found->get<std::string>();
    return true;
}

// The field as a count; false when it is missing, not a whole number or
// negative (a number past 64 bits reads as a floating one).
bool CountField(const Json& object, const char* name, std::uint64_t& count) {
    const auto found = object.find(name);
    if (found == object.end() || !found->is_number_unsigned()) return false;
    count = found->get<std::uint64_t>();
    return true;
}

bool SignedField(const Json& object, const char* name, std::int32_t& value) {
    const auto found = object.find(name);
    if (found == object.end()) return false;
    if (found->is_number_unsigned()) {
        const std::uint64_t number = found->get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(INT32_MAX)) return false;
        value = static_cast<std::int32_t>(number);
        return true;
    }
    if (!found->is_number_integer()) return false;
    const std::int64_t number = found->get<std::int64_t>();
    if (number < INT32_MIN || number > INT32_MAX) return false;
    value = static_cast<std::int32_t>(number);
    return true;
}

}  // namespace

std::optional<HistoryEntry> ParseHistoryLine(std::string_view line) {
    const Json value = Json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (!value.is_object()) return std::nullopt;
    HistoryEntry entry;
    const bool whole =
        TextField(value, "time", entry.time) && TextField(value, "printer", entry.printerName) &&
        TextField(value, "serial", entry.serial) &&
        TextField(value, "version_before", entry.versionBefore) &&
        TextField(value, "version_offered", entry.versionOffered) &&
        TextField(value, "firmware_file", entry.firmwareFile) &&
        CountField(value, "firmware_size", entry.firmwareSize) &&
        SignedField(value, "byte_sum", entry.byteSum) &&
        CountField(value, "bytes_sent", entry.bytesSent) &&
        TextField(value, "outcome", entry.outcome) && TextField(value, "reason", entry.reason) &&
        CountField(value, "duration_ms", entry.durationMs);
    if (!whole) return std::nullopt;
    const auto verified = value.find("verified_version");
    if (verified == value.end()) return std::nullopt;
    if (verified->is_string()) {
        entry.verifiedVersion = verified->get<std::string>();
    } else if (!verified->is_null()) {
        return std::nullopt;
    }
    // Added later: a line without them is whole, one with them of another
    // type is not.
    for (const auto& [name, text] :
         {std::pair<const char*, std::string*>{"signature", &entry.signature},
          {"signature_key_id", &entry.signatureKeyId},
          {"trusted_comment", &entry.trustedComment},
          {"reason_code", &entry.reasonCode},
          {"cause_code", &entry.causeCode}}) {
        if (value.contains(name) && !TextField(value, name, *text)) return std::nullopt;
    }
    return entry;
}

std::vector<HistoryEntry> ParseHistory(std::string_view text) {
    std::vector<HistoryEntry> entries;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // A last line without its line end was cut while it was written.
        if (end == std::string_view::npos) break;
        std::optional<HistoryEntry> entry = ParseHistoryLine(text.substr(start, end - start));
        start = end + 1;
        if (entry) entries.push_back(std::move(*entry));
    }
    return entries;
}

bool HistoryFile::Append(const HistoryEntry& entry, platform::IClock* waitOn) {
    const WString path = HistoryPath(m_system);
    if (!m_files.PathFits(path)) return false;
    const std::string line = HistoryLine(entry);
    for (int retry = 0;; ++retry) {
        // kBusy: another program holds the lock and nothing was written.
        const tessivon::Status appended = m_files.AppendWhole(path, line.data(), line.size());
        if (appended) return true;
        if (!appended.Is(tessivon::ErrorKind::kBusy)) return false;
        // Someone may hold the lock for ever (whoever can read the file can
        // lock it): the wait is bounded, and the update goes on without.
        if (waitOn == nullptr || retry == kLockedRetries) return false;
        waitOn->Sleep(kLockedRetryWaitMs);
    }
}

tessivon::Status HistoryFile::ForEach(const std::function<void(const HistoryEntry&)>& visit,
                                      std::size_t maxLineBytes) {
    const WString path = HistoryPath(m_system);
    const std::string shown = WideToUtf8(m_files.ShownPath(path));
    if (!m_files.PathFits(path)) {
        return tessivon::Error(tessivon::ErrorKind::kGone, shown + ": the path is too long");
    }
    // Only a history that is not there at all is an empty one (kGone):
    // one this user may not read, or anything but a plain file in its
    // place, fails with the system's reason.
    platform::InputFileResult opened =
        m_files.OpenReadNoFollow(path, platform::ShareMode::kShareAll);
    if (!opened) return opened.AddContext(shown).ToStatus();
    platform::IInputFile& file = *opened.Value();
    std::string line;
    bool overlong = false;  // the current line passed the limit: skipped whole
    std::vector<char> block(64 * 1024);
    for (;;) {
        // What was read before an error still counts; a line it cut does
        // not.
        const tessivon::Result<std::size_t> read = file.Read(block.data(), block.size());
        if (!read) {
            tessivon::Error error = read.GetError();
            return error.AddContext(shown);
        }
        if (read.Value() == 0) break;
        const std::size_t got = read.Value();
        std::string_view rest(block.data(), got);
        while (!rest.empty()) {
            const std::size_t end = rest.find('\n');
            const std::string_view piece = rest.substr(0, end);
            if (!overlong && line.size() + piece.size() <= maxLineBytes) {
                line.append(piece);
            } else {
                overlong = true;
                line.clear();
            }
            if (end == std::string_view::npos) break;
            rest.remove_prefix(end + 1);
            if (!overlong) {
                if (std::optional<HistoryEntry> entry = ParseHistoryLine(line)) visit(*entry);
            }
            line.clear();
            overlong = false;
        }
    }
    // A last line without its line end was cut while it was written.
    return tessivon::Status();
}

std::vector<HistoryEntry> HistoryFile::Read() {
    std::vector<HistoryEntry> entries;
    // No history, or none this user may read, has no entries.
    static_cast<void>(ForEach([&entries](const HistoryEntry& entry) { entries.push_back(entry); }));
    return entries;
}
