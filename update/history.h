// The update history: one JSON line per update attempt, from the dialog or
// from the command line, appended to "history.jsonl" in the data folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/system.h"

inline constexpr char kHistoryFileName[] = "history.jsonl";

// The longest line taken for an entry; a longer one is skipped without
// being held. An entry of the program stays far below it.
inline constexpr std::size_t kMaxHistoryLineBytes = 64 * 1024;

// What became of an attempt (the "outcome" field).
inline constexpr char kOutcomeUpdated[] = "updated";  // "UPG" went out after a confirmed checksum
inline constexpr char kOutcomeRefused[] = "refused";  // nothing sent: wrong family, bad file
inline constexpr char kOutcomeFailed[] = "failed";    // sent, but not confirmed
inline constexpr char kOutcomeCancelled[] = "cancelled";  // the user said no
// A stop from outside ended the attempt before "UPG": the printer kept its
// firmware (bytes of the new one may have gone out). A stop after "UPG"
// records kOutcomeUpdated.
inline constexpr char kOutcomeInterrupted[] = "interrupted";

// The firmware's signature (the "signature" field).
inline constexpr char kSignatureVerified[] = "verified";    // by a trusted key, intact
inline constexpr char kSignatureUnsigned[] = "unsigned";    // none, and none required
inline constexpr char kSignatureInvalid[] = "invalid";      // by a trusted key, not matching
inline constexpr char kSignatureUntrusted[] = "untrusted";  // by a key not trusted
inline constexpr char kSignatureMissing[] = "missing";      // none, but one is required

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
    // Only where the administrator configured trust in firmware (otherwise
    // empty, and the line has none of these fields): the firmware's
    // signature, one of the kSignature* words, and for a verified one its
    // key id and trusted comment.
    std::string signature;
    std::string signatureKeyId;
    std::string trustedComment;
    // For programs: why the attempt was refused, where a reason has a code
    // ("signature-invalid"); empty otherwise.
    std::string reasonCode;
    // Finer than the reason code where one code stands for several causes
    // ("checksum-mismatch" beside "not-confirmed"); empty otherwise.
    std::string causeCode;
};

// Field by field: a line written and read back must give the same entry.
inline bool operator==(const HistoryEntry& a, const HistoryEntry& b) {
    return a.time == b.time && a.printerName == b.printerName && a.serial == b.serial &&
           a.versionBefore == b.versionBefore && a.versionOffered == b.versionOffered &&
           a.firmwareFile == b.firmwareFile && a.firmwareSize == b.firmwareSize &&
           a.byteSum == b.byteSum && a.bytesSent == b.bytesSent && a.outcome == b.outcome &&
           a.reason == b.reason && a.durationMs == b.durationMs &&
           a.verifiedVersion == b.verifiedVersion && a.signature == b.signature &&
           a.signatureKeyId == b.signatureKeyId && a.trustedComment == b.trustedComment &&
           a.reasonCode == b.reasonCode && a.causeCode == b.causeCode;
}

// The entry as one line of JSON, ending in "\n" (UTF-8; texts are the
// program's 8-bit text turned into UTF-8 by the caller).
std::string HistoryLine(const HistoryEntry& entry);

// The entry one line holds (without its line end); nothing when the line is
// not a whole entry: not JSON, a field missing, of another type, or a number
// out of its field's range.
std::optional<HistoryEntry> ParseHistoryLine(std::string_view line);

// Every entry of a history file's text, oldest first. A line that is not a
// whole entry (cut by a crash, or written by something else) is skipped.
std::vector<HistoryEntry> ParseHistory(std::string_view text);

class HistoryFile {
public:
    // Another updater holds the history's lock only for one append: tried
    // again this often, this long apart, before the append gives up.
    static constexpr int kLockedRetries = 10;
    static constexpr std::uint32_t kLockedRetryWaitMs = 100;

    HistoryFile(platform::IFileSystem& files, platform::ISystem& system)
        : m_files(files), m_system(system) {}

    // Appends the entry; false when it could not be written (an update
    // never stops for that: the caller says so once). A history locked by
    // another updater is tried again after waits on `waitOn`, at most
    // kLockedRetries times; without a clock it is tried once.
    bool Append(const HistoryEntry& entry, platform::IClock* waitOn = nullptr);

    // Calls `visit` with each entry as it is read, oldest first, holding no
    // more than one line of at most `maxLineBytes` bytes whatever the file's
    // size. Fails, naming the file and the system's reason, when there is
    // no history to read: kGone only when nothing is at its path (none was
    // written); any other kind (kDenied: this user may not read it, kRefused:
    // a link or something else than a plain file is there) means a history
    // may be there that cannot be read. A read error fails too, after the
    // entries read before it were visited.
    tessivon::Status ForEach(const std::function<void(const HistoryEntry&)>& visit,
                             std::size_t maxLineBytes = kMaxHistoryLineBytes);
    // Every entry written so far; empty when there is no history.
    std::vector<HistoryEntry> Read();

private:
    platform::IFileSystem& m_files;
    platform::ISystem& m_system;
};
