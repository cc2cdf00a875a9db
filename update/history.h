// The update history: one JSON line per update attempt, from the dialog or
// from the command line, appended to "history.jsonl" in the data folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/system.h"

inline constexpr char kHistoryFileName[] = "history.jsonl";

// What became of an attempt (the "outcome" field).
inline constexpr char kOutcomeUpdated[] = "updated";  // "UPG" went out after a confirmed checksum
inline constexpr char kOutcomeRefused[] = "refused";  // nothing sent: wrong family, bad file
inline constexpr char kOutcomeFailed[] = "failed";    // sent, but not confirmed
inline constexpr char kOutcomeCancelled[] = "cancelled";  // the user said no

struct HistoryEntry {
    std::string time;  // UTC, "YYYY-MM-DDTHH:MM:SSZ"
    std::string printerName;
    std::string serial;
    std::string versionBefore;
    std::string versionOffered;
    std::string firmwareFile;  // the file's name as given
    std::uint64_t firmwareSize = 0;
    std::int32_t byteSum = 0;  // as the printer reports it (signed 32 bits)
    std::uint64_t bytesSent = 0;
    std::string outcome;  // one of the kOutcome* words
    std::string reason;   // a sentence for people; empty when updated
    std::uint64_t durationMs = 0;
    std::optional<std::string> verifiedVersion;  // the version read after the restart
};

// The entry as one line of JSON, ending in "\n" (UTF-8; texts are the
// program's 8-bit text turned into UTF-8 by the caller).
std::string HistoryLine(const HistoryEntry& entry);

// Every entry of a history file's text, oldest first. A line that is not a
// whole entry (cut by a crash, or written by something else) is skipped.
std::vector<HistoryEntry> ParseHistory(std::string_view text);

class HistoryFile {
public:
    HistoryFile(platform::IFileSystem& files, platform::ISystem& system)
        : m_files(files), m_system(system) {}

    // Appends the entry; false when it could not be written (an update
    // never stops for that: the caller says so once).
    bool Append(const HistoryEntry& entry);
    // Every entry written so far; empty when there is no history.
    std::vector<HistoryEntry> Read();

private:
    platform::IFileSystem& m_files;
    platform::ISystem& m_system;
};
