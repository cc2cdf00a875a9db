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

const char* OutcomeOf(AttemptEnd end, std::uint64_t bytesSent) {
    switch (end) {
        case AttemptEnd::kUnmet:
        case AttemptEnd::kTrustUnreadable:
        case AttemptEnd::kSignatureMissing:
        case AttemptEnd::kSignatureInvalid:
        case AttemptEnd::kSignatureUntrusted:
        case AttemptEnd::kCatalogMismatch:
        case AttemptEnd::kFileNotOpened:
        case AttemptEnd::kFileEmpty:
        case AttemptEnd::kFileTooLarge:
        case AttemptEnd::kFileUnreadable:
            return kOutcomeRefused;
        case AttemptEnd::kDeclined:
            return kOutcomeCancelled;
        case AttemptEnd::kFileChanged:
            // Noticed before the first byte went out: nothing was sent.
            return bytesSent == 0 ? kOutcomeRefused : kOutcomeFailed;
        case AttemptEnd::kBrokeOff:
        case AttemptEnd::kNotConfirmed:
            return kOutcomeFailed;
        case AttemptEnd::kUpdated:
            break;
    }
    return kOutcomeUpdated;
}

std::string BriefReason(AttemptEnd end) {
    switch (end) {
        case AttemptEnd::kFileNotOpened:
            return "cannot open the firmware file";
        case AttemptEnd::kFileEmpty:
        case AttemptEnd::kFileTooLarge:
        case AttemptEnd::kFileUnreadable:
            return "cannot read the firmware file whole";
        case AttemptEnd::kDeclined:
            return "cancelled: nothing was sent";
        case AttemptEnd::kFileChanged:
            return "the firmware file changed after it was summed; the upgrade command was not "
                   "sent";
        case AttemptEnd::kBrokeOff:
        case AttemptEnd::kNotConfirmed:
            return "the printer did not confirm the firmware's checksum (or the upgrade command "
                   "could not be sent)";
        case AttemptEnd::kUnmet:
        case AttemptEnd::kTrustUnreadable:
        case AttemptEnd::kSignatureMissing:
        case AttemptEnd::kSignatureInvalid:
        case AttemptEnd::kSignatureUntrusted:
        case AttemptEnd::kCatalogMismatch:
        case AttemptEnd::kUpdated:
            break;
    }
    return std::string();
}

std::string DetailedReason(AttemptEnd end, const std::string& file, const AttemptFigures& figures) {
    const std::string quoted = "\"" + file + "\"";
    switch (end) {
        case AttemptEnd::kFileNotOpened:
            return "cannot open the firmware file " + quoted;
        case AttemptEnd::kFileEmpty:
            return "the firmware file " + quoted + " is empty";
        case AttemptEnd::kFileTooLarge:
            return "the firmware file " + quoted + " is too large (2 GiB or more)";
        case AttemptEnd::kFileUnreadable:
            return "cannot read the firmware file " + quoted + " whole";
        case AttemptEnd::kFileChanged:
            return "the firmware file " + quoted +
                   " changed after it was summed; the upgrade command was not sent";
        case AttemptEnd::kBrokeOff:
            return "the transfer broke off after " + std::to_string(figures.bytesSent) + " of " +
                   std::to_string(figures.firmwareSize) +
                   " bytes; the upgrade command was not sent";
        case AttemptEnd::kNotConfirmed:
            return BriefReason(end) + "; the printer was not upgraded";
        case AttemptEnd::kDeclined:
        case AttemptEnd::kUnmet:
        case AttemptEnd::kTrustUnreadable:
        case AttemptEnd::kSignatureMissing:
        case AttemptEnd::kSignatureInvalid:
        case AttemptEnd::kSignatureUntrusted:
        case AttemptEnd::kCatalogMismatch:
        case AttemptEnd::kUpdated:
            break;
    }
    return BriefReason(end);
}

const char* ReasonCodeOf(AttemptEnd end) {
    switch (end) {
        case AttemptEnd::kUnmet:
            break;  // the requirement tells
        case AttemptEnd::kTrustUnreadable:
            return kReasonConfigurationInvalid;
        case AttemptEnd::kSignatureMissing:
            return kReasonSignatureMissing;
        case AttemptEnd::kSignatureInvalid:
            return kReasonSignatureInvalid;
        case AttemptEnd::kSignatureUntrusted:
            return kReasonSignatureUntrusted;
        case AttemptEnd::kCatalogMismatch:
            return kReasonCatalogMismatch;
        case AttemptEnd::kFileNotOpened:
        case AttemptEnd::kFileUnreadable:
            return kReasonFirmwareUnreadable;
        case AttemptEnd::kFileEmpty:
            return kReasonFirmwareEmpty;
        case AttemptEnd::kFileTooLarge:
            return kReasonFirmwareTooLarge;
        case AttemptEnd::kDeclined:
            return kReasonDeclined;
        case AttemptEnd::kFileChanged:
            return kReasonFirmwareChanged;
        case AttemptEnd::kBrokeOff:
            return kReasonTransferBrokeOff;
        case AttemptEnd::kNotConfirmed:
            return kReasonNotConfirmed;
        case AttemptEnd::kUpdated:
            return kReasonUpdated;
    }
    return kReasonVersionUnreported;
}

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
                                                const std::string& reason) {
    m_entry.signature = signature;
    return Finish(end, reason);
}

AttemptResult UpdateAttempt::Run(AttemptRequest request, IAttemptProgress& progress,
                                 IAttemptQuestions& questions) {
    m_request = std::move(request);
    m_entry = m_request.identity;
    if (m_stops != nullptr) {
        platform::RunUninterrupted(m_stops, [this] {
            m_stopEntry = m_entry;
            m_stopAction = m_stops->InstallStopAction([this] { RecordInterruptionOnStop(); });
        });
    }

    for (const Precondition& precondition : m_request.preconditions) {
        if (std::optional<std::string> refusal = precondition.refusal()) {
            m_entry.reasonCode = ReasonCodeOf(precondition.requirement);
            AttemptResult result = Finish(AttemptEnd::kUnmet, *refusal);
            result.unmet = precondition.requirement;
            return result;
        }
    }

    // The administrator's trust, read afresh for every attempt, before the
    // firmware is opened: a policy that cannot be read sends nothing.
    tessivon::Result<std::optional<FirmwareTrust>> trust =
        ReadFirmwareTrust(m_files, m_request.configFolder);
    if (!trust) {
        return RefuseForSignature(
            AttemptEnd::kTrustUnreadable, std::string(),
            "the configuration of trusted firmware cannot be used: " + trust.GetError().Message());
    }
    const std::string firmwareName = "\"" + m_entry.firmwareFile + "\"";
    SignatureFound signature;
    const bool pinnedBySignedCatalog =
        m_request.expected && !m_request.expected->pinnedByKeyId.empty();
    if (trust.Value()) {
        signature = FindSignature(m_files, m_request.firmwareFile, *trust.Value());
        if (signature.unreadable) {
            return RefuseForSignature(AttemptEnd::kSignatureInvalid, kSignatureInvalid,
                                      "the signature of the firmware file " + firmwareName +
                                          " is not valid: " + *signature.unreadable);
        }
        if (!signature.verifier && trust.Value()->config.requireSignature &&
            !pinnedBySignedCatalog) {
            return RefuseForSignature(
                AttemptEnd::kSignatureMissing, kSignatureMissing,
                "the firmware file " + firmwareName + " has no signature, and one is required");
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
        AttemptEnd end = AttemptEnd::kFileUnreadable;
        if (*checked.refusal == UpdateOutcome::kFileNotOpened) {
            end = AttemptEnd::kFileNotOpened;
        } else if (checked.size == 0) {
            end = AttemptEnd::kFileEmpty;
        } else if (checked.size > static_cast<std::uint64_t>(INT32_MAX)) {
            end = AttemptEnd::kFileTooLarge;
        }
        CloseFile(progress);
        // The system's reason goes with the detailed words: "cannot open the
        // firmware file "fw.bin": Permission denied".
        if (checked.cause && m_request.wording == ReasonWording::kDetailed) {
            const AttemptFigures figures{m_entry.firmwareSize, m_entry.byteSum, m_entry.bytesSent};
            return Finish(end, DetailedReason(end, m_entry.firmwareFile, figures) + ": " +
                                   checked.cause->Message());
        }
        return Finish(end);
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
            mismatch = "holds " + std::to_string(checked.size) + " bytes, the catalog says " +
                       std::to_string(m_request.expected->size);
        } else if (digest != expectedDigest) {
            mismatch = "has the SHA-256 " + digest + ", the catalog says " + expectedDigest;
        }
        if (!mismatch.empty()) {
            CloseFile(progress);
            return Finish(
                AttemptEnd::kCatalogMismatch,
                "the firmware file " + firmwareName + " is not the catalog's: it " + mismatch);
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
                "the signature of the firmware file " + firmwareName + " is not " +
                    (untrusted ? "by a trusted key: " : "valid: ") + verdict.reason);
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

    const FirmwareUpdate::Sent sent = m_update.Send(
        [this, &progress](platform::ProgressPhase phase, std::uint64_t done, std::uint64_t total) {
            // Before "UPG", so before the stop action that reads it.
            if (phase == platform::ProgressPhase::kSending) m_bytesSent = done;
            progress.Transfer(phase, done, total);
        },
        [this] { RecordUpgradeOnStop(); });
    platform::RunUninterrupted(m_stops, [this, &sent] { m_entry.bytesSent = sent.bytesSent; });
    CloseFile(progress);

    switch (sent.outcome) {
        case UpdateOutcome::kFileNotOpened:
            return Finish(AttemptEnd::kFileNotOpened);
        case UpdateOutcome::kFileUnreadable:
            return Finish(AttemptEnd::kFileUnreadable);
        case UpdateOutcome::kFileChanged:
            return Finish(AttemptEnd::kFileChanged);
        case UpdateOutcome::kNotConfirmed:
            return Finish(m_entry.bytesSent < m_entry.firmwareSize ? AttemptEnd::kBrokeOff
                                                                   : AttemptEnd::kNotConfirmed);
        case UpdateOutcome::kUpgraded:
            break;
    }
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
                              : "not verified: the printer did not answer after its restart");
        }
    }
    return Finish(AttemptEnd::kUpdated);
}

bool AttemptResult::NotVerified() const {
    return Updated() && recorded.reasonCode == kReasonNotVerified;
}

AttemptResult UpdateAttempt::Finish(AttemptEnd end) {
    const AttemptFigures figures{m_entry.firmwareSize, m_entry.byteSum, m_entry.bytesSent};
    return Finish(end, m_request.wording == ReasonWording::kDetailed
                           ? DetailedReason(end, m_entry.firmwareFile, figures)
                           : BriefReason(end));
}

AttemptResult UpdateAttempt::Finish(AttemptEnd end, const std::string& reason) {
    // Claimed and written in one step: a stop that came between the two
    // would find the line claimed and end the program before it was
    // written. A stop meanwhile waits for the append, which is bounded.
    platform::RunUninterrupted(m_stops, [&] {
        m_entry.outcome = OutcomeOf(end, m_entry.bytesSent);
        m_entry.reason = reason;
        if (end != AttemptEnd::kUnmet) m_entry.reasonCode = ReasonCodeOf(end);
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

void UpdateAttempt::RecordUpgradeOnStop() {
    if (m_request.alsoOnStop) m_request.alsoOnStop();
    if (m_recorded.exchange(true)) return;
    // The printer has the firmware: the attempt is in the history even so.
    HistoryEntry entry = m_entry;
    entry.bytesSent = m_bytesSent;
    entry.outcome = kOutcomeUpdated;
    entry.reason = kStoppedInRestartWait;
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
