#include "update/update_attempt.h"

#include <climits>
#include <utility>

namespace {

constexpr char kStoppedInRestartWait[] = "stopped during the restart wait";

const char* OutcomeOf(AttemptEnd end, std::uint64_t bytesSent) {
    switch (end) {
        case AttemptEnd::kUnmet:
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
        case AttemptEnd::kUpdated:
            break;
    }
    return BriefReason(end);
}

}  // namespace

AttemptResult UpdateAttempt::Run(AttemptRequest request, IAttemptProgress& progress,
                                 IAttemptQuestions& questions) {
    m_request = std::move(request);
    m_entry = m_request.identity;

    for (const Precondition& precondition : m_request.preconditions) {
        if (std::optional<std::string> refusal = precondition.refusal()) {
            AttemptResult result = Finish(AttemptEnd::kUnmet, *refusal);
            result.unmet = precondition.requirement;
            return result;
        }
    }

    // The file stays open from its sum to its transfer: what the user is
    // asked about is what is sent.
    const FirmwareUpdate::Checked checked = m_update.Check(m_request.firmwareFile);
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
        return Finish(end);
    }
    m_entry.byteSum = checked.byteSum;
    const AttemptFigures summed{checked.size, checked.byteSum, 0};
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
    }
    return Finish(AttemptEnd::kUpdated);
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
        m_entry.durationMs = m_clock.NowMs() - m_request.startedAtMs;
        if (m_entry.time.empty()) m_entry.time = m_history.Timestamp();
        if (!m_recorded.exchange(true)) m_history.Record(m_entry);
    });
    AttemptResult result;
    result.end = end;
    result.recorded = m_entry;
    result.closeFailed = m_closeFailed;
    return result;
}

void UpdateAttempt::RecordUpgradeOnStop() {
    if (m_request.alsoOnStop) m_request.alsoOnStop();
    if (m_recorded.exchange(true)) return;
    // The printer has the firmware: the attempt is in the history even so.
    HistoryEntry entry = m_entry;
    entry.bytesSent = m_bytesSent;
    entry.outcome = kOutcomeUpdated;
    entry.reason = kStoppedInRestartWait;
    entry.durationMs = m_clock.NowMs() - m_request.startedAtMs;
    // The stop must not wait: one try at the history.
    m_history.Record(std::move(entry), HistoryWait::kNever);
}

void UpdateAttempt::CloseFile(IAttemptProgress& progress) {
    if (m_update.CloseFile()) return;
    m_closeFailed = true;
    progress.FileCloseFailed();
}
