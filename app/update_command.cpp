// `update`: one printer, found by its installed name, updated without the
// dialog. The attempt itself is the one the dialog runs; this is its
// terminal side: the printer, the question, the progress, the verification
// afterwards, and the exit code.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/command_documents.h"
#include "app/printer_commands.h"
#include "app/printer_lookup.h"
#include "app/printer_session.h"
#include "app/terminal_rendering.h"
#include "common/terminal_text.h"
#include "update/history.h"
#include "update/history_recorder.h"
#include "update/reason_codes.h"
#include "update/result_file.h"
#include "update/update_attempt.h"

namespace {

// One run of `update`: what it learnt so far, for the terminal and the JSON
// document.
class UpdateCommand : private IAttemptProgress, private IAttemptQuestions {
public:
    UpdateCommand(const platform::Services& services, ITerminal& terminal,
                  const UpdateRequest& request)
        : m_services(services),
          m_terminal(terminal),
          m_request(request),
          m_history(*services.files, *services.system, *services.clock, services.systemLog,
                    [&terminal](const std::string& line) { terminal.Err(line); }),
          m_startMs(services.clock->NowMs()),
          m_progress(terminal, *services.clock, request.quiet) {
        m_entry.time = services.system->UtcTimestamp();
        m_entry.printerName = WideToUtf8(request.printerName);
        m_entry.versionOffered = request.offer;
        m_entry.firmwareFile = WideToUtf8(request.firmwareFile);
    }

    int Run();

private:
    void WarnWhenHistoryCannotBeWritten();
    int RefuseFirmwareFile(const platform::Status& readable);
    int RefuseQuestion();
    int NoPrinter(const char* reasonCode, const std::string& reason);
    // A stop from outside: the open bar ended, where the printer stands, and
    // the document. Runs on the stop's thread.
    void TellInterruption(const HistoryEntry& recorded, int exitCode);
    // The same before the attempt began: nothing was sent, nothing recorded.
    void TellInterruptionBeforeAttempt();
    // Changes what a stop may read, in one uninterrupted step.
    void Share(const std::function<void()>& change) {
        platform::RunUninterrupted(m_services.stopControl, change);
    }
    // Says how the attempt went, returns the exit code.
    int Finish(const AttemptResult& result);
    std::optional<std::string> Verify(const platform::AttachedPrinter& printer);
    // Every line quotes the printer, the user or the file system: what
    // reaches the terminal is escaped.
    void Say(const std::string& line) {
        if (!m_request.json && !m_request.quiet) m_terminal.Out(EscapeForTerminal(line) + "\n");
    }

    // The attempt's side on the terminal.
    void SignatureAccepted(const std::string& signature, const std::string& keyId,
                           const std::string& trustedComment) override {
        if (signature == kSignatureVerified) {
            Say("Signature: verified, key " + keyId + ", trusted comment: " + trustedComment);
        } else {
            Say("Signature: none; the firmware is unsigned.");
        }
    }
    void Summed(const AttemptFigures& figures) override {
        Say("Firmware: " + m_request.offer + " from " + m_entry.firmwareFile + " (" +
            std::to_string(figures.firmwareSize) + " bytes)");
    }
    void Transfer(platform::ProgressPhase phase, std::uint64_t done, std::uint64_t total) override {
        m_progress.Show(phase, done, total);
        if (phase == platform::ProgressPhase::kWaiting) {
            Say("Waiting " + std::to_string(total / 1000) + " s for the printer to restart...");
        }
    }
    void Restarted() override {
        Say("Updated: the printer confirmed the checksum and took the upgrade command.");
    }
    void FileCloseFailed() override {
        // A file that was only summed, and not sent, is no concern of the user.
        if (m_sending) m_terminal.Err("tessivon-updater: closing the firmware file failed\n");
    }
    bool MaySend(const AttemptFigures&) override {
        m_sending = m_request.yes ||
                    m_terminal.Confirm(EscapeForTerminal("Update \"" + m_entry.printerName +
                                                         "\" from " + m_entry.versionBefore +
                                                         " to " + m_request.offer + "?") +
                                       " [y/N] ");
        return m_sending;
    }

    const platform::Services& m_services;
    ITerminal& m_terminal;
    const UpdateRequest& m_request;
    HistoryRecorder m_history;
    std::uint64_t m_startMs;
    TransferProgressView m_progress;
    HistoryEntry m_entry;
    bool m_sending = false;
    bool m_verifyAsked = false;
    // Last: gone first, before what the stop action reads.
    platform::StopActionScope m_stopAction;
};

// Which printers are there instead: the name the administrator meant is
// usually among them, spelt another way.
std::string NotAttachedReason(const std::string& name,
                              const std::vector<platform::ListedPrinter>& attached) {
    std::string reason = "no printer installed as \"" + name + "\" is attached";
    if (attached.empty()) return reason + "; no card printer is attached at all";
    reason += "; attached:";
    const char* separator = " ";
    for (const platform::ListedPrinter& listed : attached) {
        reason += separator;
        separator = ", ";
        if (listed.printer.installedName.empty()) {
            reason += "a printer with no installed name (serial " +
                      WideToUtf8(listed.printer.serial) + ")";
        } else {
            reason += "\"" + WideToUtf8(listed.printer.installedName) + "\"";
        }
    }
    return reason;
}

int UpdateCommand::NoPrinter(const char* reasonCode, const std::string& reason) {
    // The command ends here: a stop from now on finds nothing to tell, so
    // that a script never reads two documents.
    m_stopAction.Reset();
    m_terminal.Err("tessivon-updater: " + EscapeForTerminal(reason) + "\n");
    if (m_request.json) {
        m_terminal.Out(UpdateDocument(m_entry, kDocumentNoPrinter, reasonCode, reason,
                                      kExitNoPrinter, std::nullopt));
    }
    return kExitNoPrinter;
}

int UpdateCommand::RefuseQuestion() {
    // Whatever the input holds (a file, a pipe, nothing) was not typed as
    // the answer to a question it could not see.
    const std::string reason =
        "standard input is not a terminal, so the question cannot be asked; pass --yes to "
        "update without it";
    m_terminal.Err("tessivon-updater: " + reason + "\n");
    if (m_request.json) {
        m_terminal.Out(UpdateDocument(m_entry, kOutcomeRefused, kReasonNotInteractive, reason,
                                      kExitUsage, std::nullopt));
    }
    return kExitUsage;
}

void UpdateCommand::TellInterruption(const HistoryEntry& recorded, int exitCode) {
    m_progress.Interrupted();
    m_terminal.Err("tessivon-updater: " + EscapeForTerminal(InterruptionText(recorded)) + "\n");
    if (m_request.json) {
        m_terminal.Out(UpdateDocument(recorded, recorded.outcome, kReasonInterrupted,
                                      recorded.reason, exitCode, std::nullopt));
    }
}

void UpdateCommand::TellInterruptionBeforeAttempt() {
    HistoryEntry entry = m_entry;
    entry.outcome = kOutcomeInterrupted;
    entry.reason = "interrupted before the update began";
    entry.durationMs = m_services.clock->NowMs() - m_startMs;
    std::optional<int> code;
    if (m_services.stopControl != nullptr) code = m_services.stopControl->EndingCode();
    TellInterruption(entry, code.value_or(0));
}

int UpdateCommand::Finish(const AttemptResult& result) {
    m_entry = result.recorded;
    // The reason may quote the printer; the history keeps it as it came.
    if (!result.Updated()) {
        m_terminal.Err("tessivon-updater: " + EscapeForTerminal(m_entry.reason) + "\n");
        // Every end but an update comes before "UPG": the printer kept its
        // firmware, which is what the administrator needs to know next.
        std::string kept = "the printer was not changed";
        if (!m_entry.versionBefore.empty()) {
            kept += ": it still runs firmware " + m_entry.versionBefore;
        }
        m_terminal.Err("tessivon-updater: " + EscapeForTerminal(kept) + "\n");
    }
    if (result.NotVerified()) {
        m_terminal.Err("tessivon-updater: " + EscapeForTerminal(m_entry.reason) + "\n");
    }
    const int exitCode = result.Updated() && !result.NotVerified() ? kExitUpdated : kExitFailed;
    if (m_request.json) {
        std::optional<bool> verified;
        if (m_verifyAsked) verified = m_entry.verifiedVersion == m_request.offer;
        m_terminal.Out(UpdateDocument(m_entry, m_entry.outcome, m_entry.reasonCode, m_entry.reason,
                                      exitCode, verified));
    }
    return exitCode;
}

std::optional<std::string> UpdateCommand::Verify(const platform::AttachedPrinter& printer) {
    m_verifyAsked = true;
    Say("Verifying: reconnecting to the printer (at most " +
        std::to_string(kVerifyWindowMs / 1000) + " s)...");
    std::optional<std::string> verified = ReadVersionAfterRestart(m_services, printer);
    if (!verified) {
        Say("Not verified: the printer did not answer within " +
            std::to_string(kVerifyWindowMs / 1000) + " s.");
    } else if (*verified == m_request.offer) {
        Say("Verified: the printer now reports " + *verified + ".");
    } else {
        Say("Not verified: the printer reports " + *verified + ", not " + m_request.offer + ".");
    }
    return verified;
}

void UpdateCommand::WarnWhenHistoryCannotBeWritten() {
    // The update history is this command's only record: a folder that takes
    // no files is worth a warning before the printer is touched, but no
    // refusal, since nobody waits for a result file here.
    WString folder = DataFolderPath(*m_services.system);
    folder.pop_back();
    const platform::Status writable = m_services.files->ProbeWritable(folder);
    if (writable.Ok()) return;
    std::string warning = "tessivon-updater: warning: the update history cannot be written in " +
                          WideToUtf8(m_services.files->ShownPath(folder)) + " (" +
                          writable.GetError().Message() + ").";
    // Rights help only where rights were missing.
    if (writable.Is(platform::ErrorKind::kDenied)) {
        warning += " " + WideToUtf8(m_services.files->WriteRightsFix());
    }
    m_terminal.Err(EscapeForTerminal(warning) + "\n");
}

int UpdateCommand::RefuseFirmwareFile(const platform::Status& readable) {
    m_stopAction.Reset();
    const std::string reason = "cannot open the firmware file \"" + m_entry.firmwareFile +
                               "\": " + readable.GetError().Message() +
                               "; the printer was not contacted";
    m_terminal.Err("tessivon-updater: " + EscapeForTerminal(reason) + "\n");
    if (m_request.json) {
        m_terminal.Out(UpdateDocument(m_entry, kOutcomeRefused, kReasonFirmwareUnreadable, reason,
                                      kExitFailed, std::nullopt));
    }
    return kExitFailed;
}

int UpdateCommand::Run() {
    // Refused before anything else: nobody could answer.
    if (!m_request.yes && !m_terminal.InputIsTerminal()) return RefuseQuestion();
    if (platform::IStopControl* stops = m_services.stopControl) {
        Share([this, stops] {
            m_stopAction = stops->InstallStopAction([this] { TellInterruptionBeforeAttempt(); });
        });
    }
    WarnWhenHistoryCannotBeWritten();
    // A file that cannot be read is found before any printer is opened: the
    // system's reason then, not a refusal after the printer was asked.
    if (const platform::Status readable = m_services.files->CheckReadable(m_request.firmwareFile);
        !readable.Ok()) {
        return RefuseFirmwareFile(readable);
    }
    const std::string name = m_entry.printerName;
    std::vector<platform::ListedPrinter> attached = m_services.printers->ListAll();
    const platform::ListedPrinter* found = ChoosePrinter(attached, m_request.printerName);
    if (found == nullptr) {
        return NoPrinter(kReasonPrinterNotFound, NotAttachedReason(name, attached));
    }
    Share([this, found] {
        m_entry.serial = WideToUtf8(found->printer.serial);
        // Named by its serial: the history names it as the system does.
        m_entry.printerName = WideToUtf8(found->printer.installedName);
    });
    if (!found->openable.Ok()) {
        return NoPrinter(OpenFailureCode(found->openable),
                         "the printer \"" + name + "\" cannot be opened: " +
                             OpenFailureReason(found->openable, *m_services.printers));
    }

    // No reconnect: a command that cannot be written fails the update
    // instead of asking anybody to retry.
    PrinterSession session(m_services, *m_services.printers, 0);
    const platform::Status opened = session.Open(found->printer);
    if (!opened.Ok()) {
        return NoPrinter(OpenFailureCode(opened),
                         "the printer \"" + name + "\" cannot be opened: " +
                             OpenFailureReason(opened, *m_services.printers));
    }
    const std::optional<std::string> version = session.ReportedVersion();
    if (version) {
        Share([this, &version] { m_entry.versionBefore = *version; });
        Say("Printer:  " + name + " (serial " + m_entry.serial + "), firmware " + *version);
    }

    AttemptRequest request;
    request.firmwareFile = m_request.firmwareFile;
    request.identity = m_entry;
    request.startedAtMs = m_startMs;
    request.configFolder = ConfigurationFolder(*m_services.system);
    OfferRules rules;
    rules.allowOlder = m_request.allowOlder;
    rules.allowReinstall = m_request.allowReinstall;
    request.preconditions = StandardPreconditions(version, m_request.offer, rules);
    request.tellStop = [this](const HistoryEntry& recorded, int exitCode) {
        TellInterruption(recorded, exitCode);
    };
    const platform::AttachedPrinter& printer = found->printer;
    if (m_request.verify) {
        request.verifyAfterRestart = [this, &printer] { return Verify(printer); };
    }

    UpdateAttempt attempt(session.Protocol(), *m_services.files, *m_services.clock,
                          m_services.stopControl, m_history);
    return Finish(attempt.Run(std::move(request), *this, *this));
}

}  // namespace

int UpdatePrinter(const platform::Services& services, ITerminal& terminal,
                  const UpdateRequest& request) {
    return UpdateCommand(services, terminal, request).Run();
}
