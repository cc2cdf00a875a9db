#include "app/update_all_command.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/catalog_documents.h"
#include "app/printer_lookup.h"
#include "app/updates_command.h"
#include "catalog/firmware_version.h"
#include "common/terminal_text.h"
#include "link/printer_link.h"
#include "protocol/message_protocol.h"
#include "update/history_recorder.h"
#include "update/reason_codes.h"
#include "update/update_attempt.h"

namespace {

using nlohmann::json;

// The plan is asked about once, before any printer: each attempt then goes
// on without a question, and tells nothing while it runs (the command says
// one line per printer when it ends).
class PlannedAttempt : public IAttemptProgress, public IAttemptQuestions {
public:
    void Summed(const AttemptFigures&) override {}
    void Transfer(platform::ProgressPhase, std::uint64_t, std::uint64_t) override {}
    void Restarted() override {}
    void FileCloseFailed() override {}
    bool MaySend(const AttemptFigures&) override { return true; }
};

struct PrinterOutcome {
    std::string outcome;  // a history outcome, or the judgement's action
    std::optional<std::string> reason;
    std::optional<std::string> reasonCode;
    bool failed = false;
};

std::string Label(const PrinterUpdate& line) {
    const std::string name = line.hasName ? "\"" + line.name + "\"" : "a printer with no name";
    return name + (line.serial.empty() ? std::string() : " (serial " + line.serial + ")");
}

PrinterOutcome UpdateOne(const platform::Services& services, HistoryRecorder& history,
                         const LoadedCatalog& loaded, const JudgedPrinter& judged) {
    PrinterOutcome result;
    const CatalogEntry& entry = *judged.newest;
    PrinterLink link(*services.printers, *services.clock, *services.system, nullptr);
    const platform::Status opened = link.Open(judged.listed.printer);
    if (!opened.Ok()) {
        result.outcome = kActionCannotOpen;
        result.reason = "cannot be opened: " + OpenFailureReason(opened);
        result.reasonCode = OpenFailureCode(opened);
        result.failed = true;
        return result;
    }
    MessageProtocol protocol(link, *services.clock, *services.system);
    const std::optional<std::string> version = protocol.RequestValue(kCmdVersion);
    if (version) protocol.SetFamily(FamilyOfVersion(*version));
    const std::optional<FirmwareVersion> now =
        version ? ParseFirmwareVersion(*version) : std::nullopt;

    AttemptRequest request;
    request.firmwareFile = CatalogFilePath(loaded, entry);
    request.expected = ExpectedFile{entry.size, entry.sha256};
    request.identity.time = services.system->UtcTimestamp();
    request.identity.printerName = judged.line.name;
    request.identity.serial = judged.line.serial;
    request.identity.versionBefore = version.value_or(std::string());
    request.identity.versionOffered = entry.version.text;
    request.identity.firmwareFile = WideToUtf8(services.files->ShownPath(request.firmwareFile));
    request.startedAtMs = services.clock->NowMs();
    request.wording = ReasonWording::kDetailed;
    if (!services.system->ConfigFolder(request.configFolder)) request.configFolder.clear();
    request.preconditions.push_back(
        {Requirement::kVersionReported, [&version]() -> std::optional<std::string> {
             if (version && !version->empty()) return std::nullopt;
             return std::string("the printer did not report its firmware version");
         }});
    // Asked again on the link the update goes through: a printer updated
    // meanwhile by someone else must not be taken back or given the same.
    request.preconditions.push_back(
        {Requirement::kNewerOffered, [&now, &entry]() -> std::optional<std::string> {
             const std::optional<int> order =
                 now ? CompareVersions(entry.version, *now) : std::nullopt;
             if (order && *order > 0) return std::nullopt;
             return "the printer no longer runs a version older than " + entry.version.text;
         }});

    PlannedAttempt party;
    UpdateAttempt attempt(protocol, *services.files, *services.clock, services.stopControl,
                          history);
    const AttemptResult ended = attempt.Run(std::move(request), party, party);
    result.outcome = ended.recorded.outcome;
    if (!ended.Updated()) {
        result.reason = ended.recorded.reason;
        result.failed = true;
    }
    if (!ended.recorded.reasonCode.empty()) result.reasonCode = ended.recorded.reasonCode;
    return result;
}

}  // namespace

int UpdateAllPrinters(const platform::Services& services, ITerminal& terminal,
                      const UpdateAllRequest& request) {
    if (!request.yes && !terminal.InputIsTerminal()) {
        // Whatever the input holds was not typed as the answer to a plan it
        // could not see; refused before any printer is asked.
        const std::string reason =
            "standard input is not a terminal, so the plan cannot be asked about; pass --yes to "
            "update without the question";
        terminal.Err("tessivon-updater: " + reason + "\n");
        if (request.json) {
            const json document = {
                {"format", kUpdatesFormat},  {"catalog", nullptr},
                {"printers", json::array()}, {"reason_code", kReasonNotInteractive},
                {"reason", reason},          {"exit_code", kExitUsage}};
            terminal.Out(document.dump(2) + "\n");
        }
        return kExitUsage;
    }
    int exitCode = kExitFailed;
    const std::optional<LoadedCatalog> loaded =
        LoadCommandCatalog(services, terminal, request.catalogFolder, exitCode);
    if (!loaded) return exitCode;
    std::vector<JudgedPrinter> printers = JudgePrinters(services, loaded->catalog);
    const auto say = [&](const std::string& line) {
        if (!request.json && !request.quiet) terminal.Out(EscapeForTerminal(line) + "\n");
    };

    std::size_t planned = 0;
    for (const JudgedPrinter& judged : printers) {
        if (judged.newest == nullptr) continue;
        ++planned;
        say("Plan: " + Label(judged.line) + " from " + judged.line.installed.value_or("?") +
            " to " + judged.newest->version.text + " (" + judged.newest->file + ")");
    }
    bool declined = false;
    if (planned > 0 && !request.yes) {
        declined = !terminal.Confirm("Update " + std::to_string(planned) +
                                     (planned == 1 ? " printer" : " printers") + "? [y/N] ");
    }

    HistoryRecorder history(*services.files, *services.system, *services.clock,
                            [&terminal](const std::string& line) { terminal.Err(line); });
    json results = json::array();
    bool anyFailed = false;
    for (const JudgedPrinter& judged : printers) {
        PrinterOutcome outcome;
        if (judged.newest == nullptr) {
            outcome.outcome = judged.line.action;
            outcome.reason = judged.line.reason;
            if (judged.line.action == kActionCannotOpen) {
                outcome.reasonCode = OpenFailureCode(judged.listed.openable);
            } else if (judged.line.action == kActionUnknownVersion) {
                outcome.reasonCode = kReasonVersionUnreported;
            }
            outcome.failed = outcome.reasonCode.has_value();
        } else if (declined) {
            outcome.outcome = kOutcomeCancelled;
            outcome.reason = "nothing was sent";
            outcome.reasonCode = kReasonDeclined;
            outcome.failed = true;
        } else {
            outcome = UpdateOne(services, history, *loaded, judged);
        }
        anyFailed = anyFailed || outcome.failed;
        say(Label(judged.line) + ": " + outcome.outcome +
            (outcome.reason ? ": " + *outcome.reason : std::string()));
        json line = PrinterUpdateObject(judged.line);
        line["outcome"] = outcome.outcome;
        line["reason"] = outcome.reason ? json(*outcome.reason) : json(nullptr);
        line["reason_code"] = outcome.reasonCode ? json(*outcome.reasonCode) : json(nullptr);
        results.push_back(std::move(line));
    }

    if (printers.empty()) {
        exitCode = kExitNoPrinter;
        if (!request.json) terminal.Err("tessivon-updater: no card printer is attached\n");
    } else {
        exitCode = anyFailed ? kExitFailed : kExitUpdated;
    }
    if (request.json) {
        const json document = {
            {"format", kUpdatesFormat},
            {"catalog", CatalogSummary(*loaded, ShownCatalogFolder(services, *loaded))},
            {"printers", results},
            {"exit_code", exitCode}};
        terminal.Out(document.dump(2, ' ', false, json::error_handler_t::replace) + "\n");
    }
    return exitCode;
}
