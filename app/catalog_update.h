// One printer of a catalog's plan brought up to the catalog's newest
// firmware of its family: its own link, its version asked again, and the
// update attempt with the catalog's entry (its checks, signature, size and
// SHA-256, transfer, "UPG" and history line). What `update --all` runs for
// each printer, and what the printers window runs for the printers chosen
// there; it shows nothing and asks nothing itself.
//
// Several may run at once, one per printer, each on its own thread with its
// own hooks; a run blocks on its printer, never on another's.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/updates_command.h"
#include "platform/platform.h"
#include "update/firmware_catalog.h"
#include "update/history_recorder.h"
#include "update/update_attempt.h"

// What became of one printer of the plan.
struct PrinterOutcome {
    std::string outcome;  // a history outcome, or the judgement's action
    std::optional<std::string> reason;
    std::optional<std::string> reasonCode;
    std::optional<std::string> causeCode;  // beside the reason code, where it has one
    std::optional<std::string> verifiedVersion;
    bool failed = false;
};

// An attempt's history line as an outcome.
PrinterOutcome OutcomeOfRecord(const HistoryEntry& recorded);

// Whoever drives the update of one printer.
struct CatalogUpdateHooks {
    // Where its printer is opened (null: the services' directory).
    platform::IPrinterDirectory* printers = nullptr;
    platform::IStopControl* stops = nullptr;  // its own control, or null
    IAttemptProgress* progress = nullptr;
    IAttemptQuestions* questions = nullptr;
    // As the attempt's request names them (update/update_attempt.h).
    std::function<void(const HistoryEntry& recorded)> recorded;
    std::function<void(const HistoryEntry& recorded, int exitCode)> tellStop;
    std::function<std::optional<std::string>()> verifyAfterRestart;
    // Called while the attempt still lives when it broke off with an
    // exception, before the exception goes on to the caller.
    std::function<void()> brokeOff;
};

// Updates `judged` (which has `newest`) from `loaded`, writing its history
// line through `history`; blocks until the attempt ended.
PrinterOutcome UpdateFromCatalog(const platform::Services& services, const LoadedCatalog& loaded,
                                 const JudgedPrinter& judged, HistoryRecorder& history,
                                 const CatalogUpdateHooks& hooks);
