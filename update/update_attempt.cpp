#include "update/update_attempt.h"

#include <climits>
#include <memory>
#include <optional>
#include <utility>

#include "common/wide_text.h"
#include "trust/libgcrypt.h"
#include "trust/sha256.h"
#include "trust/signature_verifier.h"
#include "update/firmware_trust.h"
#include "update/reason_codes.h"

namespace {

constexpr char kStoppedInRestartWait[] = "stopped during the restart wait";
constexpr char kStoppedWhileOrdering[] =
    "stopped while the upgrade command went out; the printer may be restarting";

const char* ReasonCodeOf(Requirement unmet) {
    switch (unmet) {
        case Requirement::kVersionReported:
            break;
        case Requirement::kSameFamily:
            return kReasonWrongFamily;
        case Requirement::kNotOlder:
            return kReasonOlderVersion;
        case Requirement::kNotSameVersion:
            return kReasonSameVersion;
        case Requirement::kNewerOffered:
            return kReasonNotBehind;
    }
    return kReasonVersionUnreported;
}

// The firmware's signature file and what it says, read before the firmware
// is opened: nothing there, a verifier for the summing pass, or a refusal.
struct SignatureFound {
    std::unique_ptr<SignatureVerifier> verifier;  // null: no signature beside the file
    std::optional<std::string> unreadable;        // why it could not be taken
};

SignatureFound FindSignature(platform::IFileSystem& files, const WString& firmwareFile,
                             const FirmwareTrust& trust) {
    SignatureFound found;
    const WString path = firmwareFile + kSignatureSuffix;
    tessivon::Result<std::optional<std::string>> text = ReadTrustFile(files, path);
    if (!text) {
        found.unreadable = text.GetError().Message();
        return found;
    }
    if (!text.Value()) return found;
    tessivon::Result<MinisignSignature> signature =
        ParseMinisignSignature(*text.Value(), WideToUtf8(files.ShownPath(path)));
    if (!signature) {
        found.unreadable = signature.GetError().Message();
        return found;
    }
    found.verifier = std::make_unique<SignatureVerifier>(signature.Value(), trust.keys);
    return found;
}

}  // namespace

void PrepareConcurrentAttempts() { OpenLibgcrypt(); }

AttemptResult UpdateAttempt::RefuseForSignature(AttemptEnd end, const std::string& signature,
                                                tessivon::Error why) {
    m_entry.signature = signature;
    return Finish(end, std::move(why));
}

AttemptResult UpdateAttempt::Run(AttemptRequest request, IAttemptProgress& progress,
                                 IAttemptQuestions& questions) {
    m_request = std::move(request);
    m_entry = m_request.identity;
    if (m_stops != nullptr) {
        platform::RunUninterrupted(m_stops, [this] {
            m_stopEntry = m_entry;
            m_stopAction = m_stops->InstallStopAction([this] { RecordOnStop(); });
        });
    }

    for (const Precondition& precondition : m_request.preconditions) {
        if (std::optional<std::string> refusal = precondition.refusal()) {
            m_entry.reasonCode = ReasonCodeOf(precondition.requirement);
            AttemptResult result = Finish(AttemptEnd::kUnmet, *refusal, std::nullopt);
            result.unmet = precondition.requirement;
            return result;
        }
    }

    // The administrator's trust, read afresh for every attempt, before the
    // firmware is opened: a policy that cannot be read sends nothing.
    tessivon::Result<std::optional<FirmwareTrust>> trust =
        ReadFirmwareTrust(m_files, m_request.configFolder);
    if (!trust) {
        return RefuseForSignature(AttemptEnd::kTrustUnreadable, std::string(), trust.GetError());
    }
    SignatureFound signature;
    const bool pinnedBySignedCatalog =
        m_request.expected && !m_request.expected->pinnedByKeyId.empty();
    if (trust.Value()) {
        signature = FindSignature(m_files, m_request.firmwareFile, *trust.Value());
        if (signature.unreadable) {
            return RefuseForSignature(
                AttemptEnd::kSignatureInvalid, kSignatureInvalid,
                tessivon::Error(tessivon::ErrorKind::kRefused, *signature.unreadable));
        }
        if (!signature.verifier && trust.Value()->config.requireSignature &&
            !pinnedBySignedCatalog) {
            m_entry.signature = kSignatureMissing;
            return Finish(AttemptEnd::kSignatureMissing);
        }
        if (!signature.verifier && !pinnedBySignedCatalog) {
            m_entry.signature = kSignatureUnsigned;
            progress.SignatureAccepted(kSignatureUnsigned, std::string(), std::string());
        }
    }

    // The file stays open from its sum to its transfer: what the user is
    // asked about is what is sent. A signature is checked over the same pass
    // that sums the file, and the bytes sent are hashed again.
    std::optional<Sha256> catalogDigest;
    if (m_request.expected) catalogDigest.emplace();
    FirmwareUpdate::ByteSink alsoRead;
    if (signature.verifier || catalogDigest) {
        SignatureVerifier* verifier = signature.verifier.get();
        Sha256* digest = catalogDigest ? &*catalogDigest : nullptr;
        alsoRead = [verifier, digest](const unsigned char* bytes, std::size_t count) {
            if (verifier) verifier->Add(bytes, count);
            if (digest) digest->Add(bytes, count);
        };
    }
    const FirmwareUpdate::Checked checked =
        m_update.Check(m_request.firmwareFile, std::move(alsoRead));
    m_entry.firmwareSize = checked.size;
    if (checked.refusal) {
        CloseFile(progress);
        return Finish(*checked.refusal, checked.why);
    }
    m_entry.byteSum = checked.byteSum;
    if (m_request.expected) {
        const std::string digest = catalogDigest->FinishHex();
        std::string expectedDigest = m_request.expected->sha256;
        for (char& c : expectedDigest) {
            if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
        }
        std::string mismatch;
        if (checked.size != m_request.expected->size) {
            mismatch = "it holds " + std::to_string(checked.size) + " bytes, the catalog says " +
                       std::to_string(m_request.expected->size);
        } else if (digest != expectedDigest) {
            mismatch = "it has the SHA-256 " + digest + ", the catalog says " + expectedDigest;
        }
        if (!mismatch.empty()) {
            CloseFile(progress);
            return Finish(AttemptEnd::kCatalogMismatch,
                          tessivon::Error(tessivon::ErrorKind::kRefused, mismatch));
        }
        if (trust.Value() && !signature.verifier && pinnedBySignedCatalog) {
            // Its size and digest are the signed catalog's: signed by that key.
            m_entry.signature = kSignatureVerified;
            m_entry.signatureKeyId = m_request.expected->pinnedByKeyId;
            m_entry.trustedComment = m_request.expected->pinnedComment;
            progress.SignatureAccepted(kSignatureVerified, m_entry.signatureKeyId,
                                       m_entry.trustedComment);
        }
    }
    if (signature.verifier) {
        const SignatureVerdict verdict = signature.verifier->Finish();
        if (verdict.code != SignatureVerdictCode::kValid) {
            CloseFile(progress);
            m_entry.signatureKeyId = verdict.keyId;
            const bool untrusted = verdict.code == SignatureVerdictCode::kUntrusted;
            return RefuseForSignature(
                untrusted ? AttemptEnd::kSignatureUntrusted : AttemptEnd::kSignatureInvalid,
                untrusted ? kSignatureUntrusted : kSignatureInvalid,
                tessivon::Error(tessivon::ErrorKind::kRefused, verdict.reason));
        }
        m_entry.signature = kSignatureVerified;
        m_entry.signatureKeyId = verdict.keyId;
        m_entry.trustedComment = verdict.trustedComment;
        progress.SignatureAccepted(kSignatureVerified, verdict.keyId, verdict.trustedComment);
    }
    const AttemptFigures summed{checked.size, checked.byteSum, 0};
    ShareWithStop();
    progress.Summed(summed);

    if (!questions.MaySend(summed)) {
        CloseFile(progress);
        return Finish(AttemptEnd::kDeclined);
    }

    const FirmwareUpdate::ProgressSink told =
        [this, &progress](platform::ProgressPhase phase, std::uint64_t done, std::uint64_t total) {
            // Before "UPG", so before the stop action reads it as the upgrade's.
            if (phase == platform::ProgressPhase::kSending) m_bytesSent = done;
            progress.Transfer(phase, done, total);
        };
    const FirmwareUpdate::Sent sent = m_update.Send(told);
    // Only the mark is uninterrupted: a stop either comes before it ("UPG"
    // is then never written) or after it, and then records the upgrade,
    // which the printer may be taking. The write and the waits after it run
    // outside, so that nothing holds up a stop or another printer's
    // bookkeeping.
    platform::RunUninterrupted(m_stops, [this, &sent] {
        m_entry.bytesSent = sent.bytesSent;
        if (!sent.refusal) m_upgradeGoing = true;
    });
    if (sent.refusal) {
        CloseFile(progress);
        return Finish(*sent.refusal, sent.why, sent.printerSum);
    }
    const tessivon::Status ordered = m_update.OrderUpgrade(
        [this, &told](platform::ProgressPhase phase, std::uint64_t done, std::uint64_t total) {
            if (phase == platform::ProgressPhase::kWaiting) m_upgradeWritten = true;
            told(phase, done, total);
        });
    if (!ordered.Ok()) {
        // Not taken: a stop from now on records the interruption again.
        platform::RunUninterrupted(m_stops, [this] {
            m_upgradeGoing = false;
            m_stopEntry = m_entry;
        });
        CloseFile(progress);
        return Finish(AttemptEnd::kUpgradeUnsent, ordered.GetError());
    }
    CloseFile(progress);
    progress.Restarted();

    if (m_request.verifyAfterRestart) {
        std::optional<std::string> verified = m_request.verifyAfterRestart();
        platform::RunUninterrupted(m_stops, [&] { m_entry.verifiedVersion = std::move(verified); });
        const std::string& offered = m_request.identity.versionOffered;
        if (m_entry.verifiedVersion != offered) {
            // The printer may run the old firmware still, or another one:
            // whoever asked for the check must not read this as success.
            m_notVerified = true;
            return Finish(AttemptEnd::kUpdated,
                          m_entry.verifiedVersion
                              ? "not verified: after its restart the printer reports " +
                                    *m_entry.verifiedVersion + ", not " + offered
                              : "not verified: the printer did not answer after its restart",
                          std::nullopt);
        }
    }
    return Finish(AttemptEnd::kUpdated);
}

bool AttemptResult::NotVerified() const {
    return Updated() && recorded.reasonCode == kReasonNotVerified;
}

AttemptResult UpdateAttempt::Finish(AttemptEnd end, std::optional<tessivon::Error> why,
                                    std::int32_t printerSum) {
    EndingFacts facts;
    facts.firmwareFile = m_entry.firmwareFile;
    facts.bytesSent = m_entry.bytesSent;
    facts.firmwareSize = m_entry.firmwareSize;
    facts.byteSum = m_entry.byteSum;
    facts.printerSum = printerSum;
    facts.why = why;
    return Finish(end, AttemptReason(EndingOf(end), facts), std::move(why));
}

AttemptResult UpdateAttempt::Finish(AttemptEnd end, const std::string& reason,
                                    std::optional<tessivon::Error> why) {
    const AttemptEnding& ending = EndingOf(end);
    // Claimed and written in one step: a stop that came between the two
    // would find the line claimed and end the program before it was
    // written. A stop meanwhile waits for the append, which is bounded.
    platform::RunUninterrupted(m_stops, [&] {
        m_entry.outcome = ending.outcome;
        m_entry.reason = reason;
        if (ending.reasonCode != nullptr) m_entry.reasonCode = ending.reasonCode;
        if (ending.causeCode != nullptr) m_entry.causeCode = ending.causeCode;
        if (end == AttemptEnd::kUpdated && m_notVerified) m_entry.reasonCode = kReasonNotVerified;
        m_entry.durationMs = m_clock.NowMs() - m_request.startedAtMs;
        if (m_entry.time.empty()) m_entry.time = m_history.Timestamp();
        if (!m_recorded.exchange(true)) {
            m_history.Record(m_entry);
            if (m_request.recorded) m_request.recorded(m_entry);
        }
    });
    AttemptResult result;
    result.end = end;
    result.error = std::move(why);
    result.recorded = m_entry;
    result.closeFailed = m_closeFailed;
    return result;
}

void UpdateAttempt::ShareWithStop() {
    if (m_stops == nullptr) return;
    platform::RunUninterrupted(m_stops, [this] { m_stopEntry = m_entry; });
}

void UpdateAttempt::RecordInterruptionOnStop() {
    if (m_recorded.exchange(true)) return;
    HistoryEntry entry = m_stopEntry;
    entry.bytesSent = m_bytesSent;
    entry.outcome = kOutcomeInterrupted;
    entry.reasonCode = kReasonInterrupted;
    entry.reason = entry.bytesSent == 0 ? "interrupted before anything was sent"
                                        : "interrupted after " + std::to_string(entry.bytesSent) +
                                              " of " + std::to_string(entry.firmwareSize) +
                                              " bytes; the upgrade command was not sent";
    entry.durationMs = m_clock.NowMs() - m_request.startedAtMs;
    if (entry.time.empty()) entry.time = m_history.Timestamp();
    // The stop must not wait: one try at the history.
    m_history.Record(entry, HistoryWait::kNever);
    TellStop(entry);
}

void UpdateAttempt::RecordOnStop() {
    if (m_upgradeGoing) {
        RecordUpgradeOnStop();
    } else {
        RecordInterruptionOnStop();
    }
}

void UpdateAttempt::RecordUpgradeOnStop() {
    if (m_request.alsoOnStop) m_request.alsoOnStop();
    if (m_recorded.exchange(true)) return;
    // The printer has the firmware: the attempt is in the history even so.
    HistoryEntry entry = m_entry;
    entry.bytesSent = m_bytesSent;
    entry.outcome = kOutcomeUpdated;
    entry.reason = m_upgradeWritten ? kStoppedInRestartWait : kStoppedWhileOrdering;
    entry.reasonCode = kReasonInterrupted;
    entry.durationMs = m_clock.NowMs() - m_request.startedAtMs;
    if (entry.time.empty()) entry.time = m_history.Timestamp();
    // The stop must not wait: one try at the history.
    m_history.Record(entry, HistoryWait::kNever);
    TellStop(entry);
}

void UpdateAttempt::TellStop(const HistoryEntry& recorded) {
    if (!m_request.tellStop) return;
    std::optional<int> code;
    if (m_stops != nullptr) code = m_stops->EndingCode();
    m_request.tellStop(recorded, code.value_or(0));
}

void UpdateAttempt::CloseFile(IAttemptProgress& progress) {
    if (m_update.CloseFile()) return;
    m_closeFailed = true;
    progress.FileCloseFailed();
}
