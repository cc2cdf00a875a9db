// Where an update attempt can end, as one table: a row per ending with its
// history outcome, its reason code, the words for a person and what to do
// next. A new ending is one row; whoever shows or writes an ending turns the
// row into text there (AttemptReason for the history's sentence), and
// nothing else branches over the endings one by one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/error.h"

// Where an attempt ended. Everything before kDeclined sent nothing and asked
// nothing; kDeclined and kFileChangedUnsent sent nothing.
enum class AttemptEnd {
    kUnmet,               // a precondition did not hold (AttemptResult::unmet says which)
    kTrustUnreadable,     // a key file or updater.conf of the configuration is malformed
    kSignatureMissing,    // no signature beside the firmware, and one is required
    kFileNotOpened,       // the firmware file could not be opened
    kFileEmpty,           // nothing a checksum could confirm
    kFileTooLarge,        // 2 GiB or more: the transfer cannot announce its length
    kFileUnreadable,      // not readable whole
    kSignatureInvalid,    // signed by a trusted key, but the file or comment does not match
    kSignatureUntrusted,  // signed, but by a key that is not trusted
    kCatalogMismatch,     // not the size or SHA-256 the catalog gives for it
    kDeclined,            // the user said no to the question
    kFileChangedUnsent,   // changed after it was summed, noticed before a byte went out
    kFileChanged,         // changed after it was summed, noticed once bytes went out: no "UPG"
    kBrokeOff,            // the transfer ended before the whole file went out
    kChecksumMismatch,    // sent whole; the printer reported another checksum
    kChecksumMissing,     // sent whole; the printer did not answer the transfer with a checksum
    kUpgradeUnsent,       // the checksum matched; "UPG" could not be written
    kUpdated,             // "UPG" went out whole and the restart wait is over
};

// The step of the attempt that an ending stopped: what a front door that
// shows a few kinds of failure (the dialog's boxes) tells apart.
enum class AttemptStep {
    kPreconditions,  // before anything was opened
    kTrust,          // the firmware's signature or its catalog refused it
    kOpening,        // the firmware file did not open
    kReading,        // the firmware file could not be read whole
    kAsking,         // the user said no
    kSending,        // the transfer, the checksum or "UPG"
    kDone,           // "UPG" went out
};

struct AttemptEnding {
    AttemptEnd end;
    AttemptStep step;
    const char* outcome;     // the history's outcome (kOutcome*)
    const char* reasonCode;  // update/reason_codes.h; nullptr: the unmet requirement's
    // Finer than the reason code where one code stands for several causes
    // (update/reason_codes.h, kCauseCodes); nullptr where the code says it all.
    const char* causeCode;
    // For a person, with {file} (the firmware file, quoted), {sent}, {size},
    // {sum} (the file's byte sum) and {printer-sum} (the checksum the
    // printer reported); nullptr where the refusal brings its own words.
    // The failure's own reason follows it after a colon.
    const char* words;
    const char* consequence;  // what became of the printer; nullptr: nothing to add
    const char* nextStep;     // what the person may do about it; nullptr: nothing
};

// The row of an ending; every ending has exactly one.
const AttemptEnding& EndingOf(AttemptEnd end);

// What the history's sentence is built from besides the row.
struct EndingFacts {
    std::string firmwareFile;  // as the history names it
    std::uint64_t bytesSent = 0;
    std::uint64_t firmwareSize = 0;
    std::int32_t byteSum = 0;
    std::int32_t printerSum = 0;
    std::optional<tessivon::Error> why;  // the failure's kind and context, where there was one
};

// The sentence for people: the row's words, the failure's own reason, the
// consequence.
std::string AttemptReason(const AttemptEnding& ending, const EndingFacts& facts);
