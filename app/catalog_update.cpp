#include "app/catalog_update.h"

#include <utility>

#include "app/printer_lookup.h"
#include "app/printer_session.h"
#include "update/reason_codes.h"

PrinterOutcome OutcomeOfRecord(const HistoryEntry& recorded) {
    PrinterOutcome outcome;
    outcome.outcome = recorded.outcome;
    const bool updated = recorded.outcome == kOutcomeUpdated;
    // A printer that took the firmware but did not report it afterwards
    // (with a verification asked for) failed what was asked.
    const bool notVerified = updated && recorded.reasonCode == kReasonNotVerified;
    if (!updated || notVerified || recorded.reasonCode == kReasonInterrupted) {
        outcome.reason = recorded.reason;
    }
    if (!recorded.reasonCode.empty()) outcome.reasonCode = recorded.reasonCode;
    if (!recorded.causeCode.empty()) outcome.causeCode = recorded.causeCode;
    outcome.verifiedVersion = recorded.verifiedVersion;
    outcome.failed = !updated || notVerified;
    return outcome;
}

PrinterOutcome UpdateFromCatalog(const platform::Services& services, const LoadedCatalog& loaded,
                                 const JudgedPrinter& judged, HistoryRecorder& history,
                                 const CatalogUpdateHooks& hooks) {
    PrinterOutcome result;
    const CatalogEntry& entry = *judged.newest;
    platform::IPrinterDirectory& printers =
        hooks.printers != nullptr ? *hooks.printers : *services.printers;
    PrinterSession session(services, printers, 0);
    const platform::Status opened = session.Open(judged.listed.printer);
    if (!opened.Ok()) {
        result.outcome = kActionCannotOpen;
        result.reason = "cannot be opened: " + OpenFailureReason(opened, printers);
        result.reasonCode = OpenFailureCode(opened);
        result.failed = true;
        return result;
    }
    const std::optional<std::string> version = session.ReportedVersion();

    AttemptRequest request;
    request.firmwareFile = CatalogFilePath(loaded, entry);
    request.expected = ExpectedFile{
        entry.size, entry.sha256, loaded.signatureVerified ? loaded.keyId : std::string(),
        loaded.signatureVerified ? loaded.trustedComment : std::string()};
    request.identity.time = services.system->UtcTimestamp();
    request.identity.printerName = judged.line.name;
    request.identity.serial = judged.line.serial;
    request.identity.versionBefore = version.value_or(std::string());
    request.identity.versionOffered = entry.version.text;
    request.identity.firmwareFile = WideToUtf8(services.files->ShownPath(request.firmwareFile));
    request.startedAtMs = services.clock->NowMs();
    request.configFolder = ConfigurationFolder(*services.system);
    // A fleet rollback or reinstall is asked for by name; without it only a
    // newer version goes.
    OfferRules rules;
    rules.allowOlder = hooks.choice.allowOlder;
    rules.allowReinstall = hooks.choice.allowReinstall;
    rules.mustBeNewer = !hooks.choice.allowOlder && !hooks.choice.allowReinstall;
    request.preconditions = StandardPreconditions(version, entry.version.text, rules);
    request.recorded = hooks.recorded;
    request.tellStop = hooks.tellStop;
    request.verifyAfterRestart = hooks.verifyAfterRestart;

    UpdateAttempt attempt(session.Protocol(), *services.files, *services.clock, hooks.stops,
                          history);
    try {
        const AttemptResult ended =
            attempt.Run(std::move(request), *hooks.progress, *hooks.questions);
        return OutcomeOfRecord(ended.recorded);
    } catch (...) {
        if (hooks.brokeOff) hooks.brokeOff();
        throw;
    }
}
