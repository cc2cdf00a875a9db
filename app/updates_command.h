// `updates`: which attached printers the firmware catalog has something for.
// Every attached printer is asked its version (nothing else is sent) and set
// beside the newest catalog entry of its family; each gets the action an
// update of all printers would take.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/printer_commands.h"
#include "common/wide_text.h"
#include "platform/platform.h"
#include "update/firmware_catalog.h"

class RunEnding;

// What an update of all printers would do with one printer, in kebab-case
// as the documents say it.
inline constexpr char kActionUpdate[] = "update";                   // the catalog has a newer one
inline constexpr char kActionUpToDate[] = "up-to-date";             // nothing newer in the catalog
inline constexpr char kActionNoFirmware[] = "no-firmware";          // nothing of its family
inline constexpr char kActionCannotOpen[] = "cannot-open";          // busy, denied or gone
inline constexpr char kActionUnknownVersion[] = "unknown-version";  // no version it could order

struct UpdatesRequest {
    WString catalogFolder;  // empty: the configuration's `catalog`
    bool json = false;
};

// One printer's line of the report; texts as the printer, the system and the
// catalog gave them (each rendering escapes them its own way).
struct PrinterUpdate {
    std::string name;  // empty without an installed name
    bool hasName = false;
    std::string serial;
    std::optional<std::string> installed;  // as the printer reports it
    std::optional<std::string> available;  // the catalog's newest of its family
    std::optional<std::string> file;       // that entry's file
    std::optional<std::string> notes;      // that entry's notes, when it has any
    std::string action;
    std::optional<std::string> reason;  // why, for cannot-open and unknown-version
};

// Exit 0 when no printer would be updated and every one could be judged;
// 100 when at least one would be updated; 1 when none would be but a
// printer could not be opened or asked, or when the catalog or the
// configuration cannot be taken (nothing is sent then); 2 when no catalog is
// named anywhere.
int ShowUpdates(const platform::Services& services, ITerminal& terminal,
                const UpdatesRequest& request);

// The catalog a command works from, from `given` or the configuration;
// what went wrong is said on the terminal (with `json`, also as the run's
// one document, with its reason code and `exitCode`) as the run's end
// through `ending`, with the exit code in `exitCode`.
std::optional<LoadedCatalog> LoadCommandCatalog(const platform::Services& services,
                                                ITerminal& terminal, const WString& given,
                                                bool json, RunEnding& ending, int& exitCode);

// What a catalog that cannot be used says first, before its cause.
inline constexpr const char* kCatalogUnusable = "the firmware catalog cannot be used";

// The catalog named by `given` or the configuration, read and checked
// whole (with its signature where trust is configured); nothing when no
// catalog is named anywhere. A failure also sets `reasonCode`, when given,
// to the reason code of the step that failed.
tessivon::Result<std::optional<LoadedCatalog>> LoadConfiguredCatalog(
    const platform::Services& services, const WString& given, const char** reasonCode = nullptr);

// `updates`' exit code for printers judged against a catalog that could be
// read.
int UpdatesExitCode(const std::vector<PrinterUpdate>& printers);

// Which catalog entry a printer is judged against: the newest of its
// family, or, for a rollback or a repair across a fleet, one version with
// the allowances `update` has for a single printer.
struct CatalogChoice {
    std::optional<std::string> version;  // the entry of this version; none: the newest
    bool allowOlder = false;             // a version older than the printer's is sent
    bool allowReinstall = false;         // the printer's own version is sent again
};

// One attached printer as the catalog judges it.
struct JudgedPrinter {
    platform::ListedPrinter listed;
    PrinterUpdate line;
    const CatalogEntry* newest = nullptr;  // with kActionUpdate
    const CatalogEntry* offer = nullptr;   // the newest of its family, whatever the action
};

// Every attached printer, each asked its version through a link of its own,
// side by side.
std::vector<JudgedPrinter> JudgePrinters(const platform::Services& services,
                                         const Catalog& catalog);
// The same for the printers given.
std::vector<JudgedPrinter> JudgeListed(const platform::Services& services, const Catalog& catalog,
                                       std::vector<platform::ListedPrinter> listed,
                                       const CatalogChoice& choice = CatalogChoice());

// Whether `offered` may go to a printer that runs `installed` under
// `choice`: newer always, the same or older only as allowed.
bool OfferAllowed(const FirmwareVersion& offered, const FirmwareVersion& installed,
                  const CatalogChoice& choice);

// The catalog's folder as the user knows it.
std::string ShownCatalogFolder(const platform::Services& services, const LoadedCatalog& loaded);
