// One update attempt against one printer, whoever asked for it (the dialog's
// "Update" or the `update` command): the conditions that must hold before
// anything is opened, the byte sum, the question to the user, the transfer,
// the printer's confirmation, "UPG", the restart wait, what a stop records
// once "UPG" went out, and the attempt's line in the update history. It
// shows nothing itself: it tells its driver how far it got and asks it
// through the two small interfaces below, and returns what became of it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "platform/clock.h"
#include "platform/dialog.h"
#include "platform/files.h"
#include "platform/stop_control.h"
#include "protocol/message_protocol.h"
#include "update/attempt_endings.h"
#include "update/firmware_update.h"
#include "update/history.h"
#include "update/history_recorder.h"

// What an attempt learnt of the firmware file and of the transfer.
struct AttemptFigures {
    std::uint64_t firmwareSize = 0;  // the length summed and announced
    std::int32_t byteSum = 0;        // as the printer reports it (signed 32 bits)
    std::uint64_t bytesSent = 0;     // of the file's bytes, to the printer
};

// What must hold before the firmware file is opened. The driver names each
// condition; a check of the file's content (a signature, say) belongs among
// them or beside the byte sum, never after the first byte is sent.
enum class Requirement {
    kVersionReported,  // the printer said which firmware it runs
    kSameFamily,       // the offer is for the printer's family
    kNewerOffered,     // the offer is newer than what the printer runs
    kNotOlder,         // the offer is not older than the printer's version
    kNotSameVersion,   // the offer is not the printer's own version
};

struct Precondition {
    Requirement requirement;
    // Nothing when the condition holds; otherwise the history's reason.
    std::function<std::optional<std::string>()> refusal;
};

// What a firmware catalog says of the file: checked over the pass that sums
// it, so a file that is not the one the catalog's publisher meant sends
// nothing.
struct ExpectedFile {
    std::uint64_t size = 0;
    std::string sha256;  // 64 hexadecimal digits, either case
    // The trusted key whose signature of the catalog pins this size and
    // digest (empty: the catalog is not signed). A file that matches them
    // is signed by that key as surely as by a signature of its own, so its
    // own is then optional, also where a signature is required.
    std::string pinnedByKeyId;
    std::string pinnedComment;  // that signature's trusted comment
};

struct AttemptRequest {
    WString firmwareFile;
    std::optional<ExpectedFile> expected;
    // Who and what, as the history line tells it: printer, serial, the
    // versions, the file's name, and the time when the driver already took
    // it (an empty time is taken when the line is written).
    HistoryEntry identity;
    std::uint64_t startedAtMs = 0;  // on the clock the attempt runs on
    std::vector<Precondition> preconditions;
    // Asked after the restart wait, before the history line: the version the
    // printer reports now, nothing when it does not answer. Empty: no
    // verification.
    std::function<std::optional<std::string>()> verifyAfterRestart;
    // What a stop from outside records besides the history line once "UPG"
    // went out; runs first, on the stop's thread, and must not wait.
    std::function<void()> alsoOnStop;
    // What a stop from outside tells whoever waits for the attempt, once its
    // history line is written (outcome kOutcomeInterrupted before "UPG",
    // kOutcomeUpdated after), with the exit code the process ends with.
    // Runs on the stop's thread, only while the attempt runs and before its
    // own line is written, and must not wait.
    std::function<void(const HistoryEntry& recorded, int exitCode)> tellStop;
    // Hears the attempt's own history line in the uninterrupted step that
    // writes it, so that whoever tells a stop later knows the attempt ended
    // (a stop then records nothing more for it). Must not wait.
    std::function<void(const HistoryEntry& recorded)> recorded;
    // The administrator's configuration folder (platform::ISystem::
    // ConfigFolder); empty when there is none. Where it holds trusted keys
    // or a policy, the firmware's signature is checked before anything is
    // sent.
    WString configFolder;
};

struct AttemptResult {
    AttemptEnd end = AttemptEnd::kUnmet;
    std::optional<Requirement> unmet;  // with kUnmet
    // Why it ended, where a failure below gave its kind and context (the
    // file layer, the link, the printer's refusal): nothing for a refusal of
    // the attempt's own, a "no" or an update.
    std::optional<tessivon::Error> error;
    // The line as the attempt wrote it to the history: outcome, reason,
    // figures, duration and the verified version.
    HistoryEntry recorded;
    // The firmware file was opened and closing it failed (told at once
    // through IAttemptProgress::FileCloseFailed too).
    bool closeFailed = false;
    // "UPG" went out, but the verification the request asked for did not
    // find the offered version: recorded as updated with kReasonNotVerified,
    // and a failure for whoever reports it.
    bool NotVerified() const;

    AttemptFigures Figures() const {
        return {recorded.firmwareSize, recorded.byteSum, recorded.bytesSent};
    }
    bool Updated() const { return end == AttemptEnd::kUpdated; }
    const AttemptEnding& Ending() const { return EndingOf(end); }
};

// How far the attempt got, as it goes.
class IAttemptProgress {
public:
    virtual ~IAttemptProgress() = default;
    // The file's signature was checked over the summing pass and lets the
    // update go on: `signature` is kSignatureVerified (with `keyId` and
    // `trustedComment`) or kSignatureUnsigned. Only where trust in firmware
    // is configured.
    virtual void SignatureAccepted(const std::string& signature, const std::string& keyId,
                                   const std::string& trustedComment) {
        (void)signature;
        (void)keyId;
        (void)trustedComment;
    }
    // The file is open and summed whole, fit to be sent.
    virtual void Summed(const AttemptFigures& figures) = 0;
    // The bytes sent, then the restart wait.
    virtual void Transfer(platform::ProgressPhase phase, std::uint64_t done,
                          std::uint64_t total) = 0;
    // "UPG" went out and the restart wait is over.
    virtual void Restarted() = 0;
    // Closing the firmware file failed.
    virtual void FileCloseFailed() = 0;
};

// What the attempt asks its driver.
class IAttemptQuestions {
public:
    virtual ~IAttemptQuestions() = default;
    // Asked once the file is summed, before a byte of it is sent: false
    // ends the attempt as kDeclined.
    virtual bool MaySend(const AttemptFigures& figures) = 0;
};

// Readies what attempts share before several run at once, each on a thread
// of its own: the cryptographic library that sums and checks firmware must
// be started from one thread before others use it. Called by the thread
// that starts the others; harmless when called again.
void PrepareConcurrentAttempts();

class UpdateAttempt {
public:
    // `stops` may be null where nothing stops the program from outside.
    UpdateAttempt(MessageProtocol& protocol, platform::IFileSystem& files, platform::IClock& clock,
                  platform::IStopControl* stops, HistoryRecorder& history)
        : m_clock(clock),
          m_stops(stops),
          m_history(history),
          m_files(files),
          m_update(protocol, files, clock) {}
    UpdateAttempt(const UpdateAttempt&) = delete;
    UpdateAttempt& operator=(const UpdateAttempt&) = delete;

    // Runs the attempt once, writing its history line before it returns.
    // Once "UPG" went out, a stop from outside records the upgrade instead,
    // for as long as this object lives: what the request's functions refer
    // to must outlive it.
    AttemptResult Run(AttemptRequest request, IAttemptProgress& progress,
                      IAttemptQuestions& questions);

private:
    // Writes the history line (its reason from the ending's row and `why`,
    // or the one given) and tells the result.
    AttemptResult Finish(AttemptEnd end, std::optional<tessivon::Error> why = std::nullopt,
                         std::int32_t printerSum = 0);
    AttemptResult Finish(AttemptEnd end, const std::string& reason,
                         std::optional<tessivon::Error> why);
    // What the one stop action does: record the upgrade once "UPG" is going
    // out, the interruption before.
    void RecordOnStop();
    // What a stop does once "UPG" went out.
    void RecordUpgradeOnStop();
    // What a stop does before: the printer kept its firmware.
    void RecordInterruptionOnStop();
    // Makes the line under way what a stop before "UPG" records.
    void ShareWithStop();
    void TellStop(const HistoryEntry& recorded);
    void CloseFile(IAttemptProgress& progress);
    // A refusal for the firmware's signature (or the trust it is judged by):
    // the line records `signature`, and the reason gives `why`.
    AttemptResult RefuseForSignature(AttemptEnd end, const std::string& signature,
                                     tessivon::Error why);

    platform::IClock& m_clock;
    platform::IStopControl* m_stops;
    HistoryRecorder& m_history;
    platform::IFileSystem& m_files;
    AttemptRequest m_request;
    // The line under way. Once "UPG" went out, a stop's action reads it on
    // its own thread: from then on it changes only in uninterrupted steps.
    HistoryEntry m_entry;
    // The line under way as a stop before "UPG" finds it: changed only in
    // uninterrupted steps.
    HistoryEntry m_stopEntry;
    std::atomic<std::uint64_t> m_bytesSent{0};  // as the transfer reports it
    bool m_closeFailed = false;
    bool m_notVerified = false;  // the verification did not find the offered version
    // "UPG" is going out (set before it is written, in an uninterrupted
    // step), and went out whole: what a stop records from then on.
    std::atomic<bool> m_upgradeGoing{false};
    std::atomic<bool> m_upgradeWritten{false};
    // Set by whichever writes the line first: the attempt, or a stop.
    std::atomic<bool> m_recorded{false};
    FirmwareUpdate m_update;
    // Last: the stop action for the attempt's whole run, gone before all
    // the above, which it reads.
    platform::StopActionScope m_stopAction;
};
