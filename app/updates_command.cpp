/*
 * Sets attached printers beside the configured firmware catalog and reports, as a table or one
 * JSON document, what an update would do with each of them. The catalog is loaded first, and
 * without a usable one the command ends before a printer is asked. Printers are then judged side
 * by side, each result in its own element of a vector, and the exit code follows from the finished
 * lines. Judged results point into the catalog's entry list, so the catalog must outlive them
 * unchanged. Endings are told through RunEnding together with their exit code.
 */
#include "app/updates_command.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>

#include "app/catalog_documents.h"
#include "app/printer_lookup.h"
#include "app/printer_session.h"
#include "app/run_ending.h"
#include "app/terminal_rendering.h"
#include "catalog/firmware_version.h"
#include "common/terminal_text.h"
#include "common/worker_pool.h"
#include "update/firmware_catalog.h"
#include "update/firmware_trust.h"
#include "update/reason_codes.h"

namespace {

using nlohmann::json;

// The entry a printer of `family` is offered under `choice`.
const CatalogEntry* OfferFor(const Catalog& catalog, char family, const CatalogChoice& choice) {
    // The newest entry is also what a default CatalogChoice leads to, since its version is unset.
    if (!choice.version) return catalog.NewestFor(family);
    for (const CatalogEntry& entry : catalog.firmware) {
        // The version is matched as exact text, not through CompareVersions, and the family must
        // match as well: a choice of "E2.10" gives a printer of another family nothing.
        if (entry.version.family == family && entry.version.text == *choice.version) return &entry;
    }
    return nullptr;
}

// Fills the line in stages, and each early return leaves the later fields unset: a printer that
// cannot be opened has no installed version, and one without an entry has no available one. The
// two out pointers are written only once an entry is found, so the caller must set them to null
// beforehand.
PrinterUpdate Judge(const platform::Services& services, const platform::ListedPrinter& listed,
                    const Catalog& catalog, const CatalogChoice& choice,
                    const CatalogEntry*& newestOut, const CatalogEntry*& offerOut) {
    PrinterUpdate line;
    line.name = WideToUtf8(listed.printer.installedName);
    line.hasName = !listed.printer.installedName.empty();
    line.serial = WideToUtf8(listed.printer.serial);
    if (!listed.openable.Ok()) {
        line.action = kActionCannotOpen;
        line.reason = OpenState(listed.openable);
        return line;
    }
    const VersionAnswer answer = AskPrinterVersion(services, listed.printer);
    line.installed = answer.version;
    if (!line.installed) {
        line.action = kActionUnknownVersion;
        line.reason = NoVersionReason(answer.silent);
        return line;
    }
    // The family to look up comes out of the printer's own version, so an answer that does not
    // parse leaves nothing to search the catalog by.
    const std::optional<FirmwareVersion> installed = ParseFirmwareVersion(*line.installed);
    if (!installed) {
        line.action = kActionUnknownVersion;
        line.reason = "the printer's version cannot be put in order with the catalog's";
        return line;
    }
    const CatalogEntry* newest = OfferFor(catalog, installed->family, choice);
    if (newest == nullptr) {
        line.action = kActionNoFirmware;
        return line;
    }
    line.available = newest->version.text;
    line.file = newest->file;
    offerOut = newest;
    if (!newest->notes.empty()) line.notes = newest->notes;
    // Up-to-date stands for every refusal by OfferAllowed, so it also covers an entry older than
    // the installed version or one with no order against it. An offer equal to the installed
    // version gives up-to-date by default and update with allowReinstall.
    line.action =
        OfferAllowed(newest->version, *installed, choice) ? kActionUpdate : kActionUpToDate;
    if (line.action == kActionUpdate) newestOut = newest;
    return line;
}

json TextOrNull(const std::optional<std::string>& text) {
    return text ? json(*text) : json(nullptr);
}

std::string UpdatesDocument(const LoadedCatalog& loaded, const std::string& shownFolder,
                            const std::vector<PrinterUpdate>& printers, int exitCode) {
    json list = json::array();
    for (const PrinterUpdate& printer : printers) list.push_back(PrinterUpdateObject(printer));
    const json document = {{"format", kUpdatesFormat},
                           {"catalog", CatalogSummary(loaded, shownFolder)},
                           {"printers", list},
                           {"exit_code", exitCode}};
    // Bytes that are not valid UTF-8 become the replacement character; with the library's strict
    // default, dump would throw here.
    return document.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace

nlohmann::json CatalogSummary(const LoadedCatalog& loaded, const std::string& shownFolder) {
    // json() is null, so an unsigned catalog still has the key field, with null in it.
    return {{"folder", shownFolder},
            {"signature", loaded.signatureVerified ? "verified" : "unsigned"},
            {"signature_key_id", loaded.signatureVerified ? json(loaded.keyId) : json()},
            {"entries", loaded.catalog.firmware.size()}};
}

nlohmann::json PrinterUpdateObject(const PrinterUpdate& printer) {
    // Each inner pair starts with a string, which makes the library build an object and not an
    // array. Absent values are written as null, so a reader finds the same eight keys for each
    // printer.
    return {{"name", printer.hasName ? json(printer.name) : json(nullptr)},
            {"serial", printer.serial.empty() ? json(nullptr) : json(printer.serial)},
            {"installed", TextOrNull(printer.installed)},
            {"available", TextOrNull(printer.available)},
            {"file", TextOrNull(printer.file)},
            {"notes", TextOrNull(printer.notes)},
            {"action", printer.action},
            {"reason", TextOrNull(printer.reason)}};
}

namespace {

// The catalog or the configuration cannot be used: said on standard error
// and, with --json, as the one document of the run, which then has no
// catalog and no printer.
void SayCatalogRefused(ITerminal& terminal, bool json, RunEnding& ending, const char* reasonCode,
                       const std::string& reason, const std::string& consequence, int exitCode) {
    ending.Tell(exitCode, [&] {
        // Only the terminal text is escaped here; the document takes the plain reason, because
        // dump does JSON's own escaping.
        terminal.Err("tessivon-updater: " + EscapeForTerminal(reason) + consequence + "\n");
        if (json) terminal.Out(CatalogRefusalDocument(reasonCode, reason, exitCode));
    });
}

}  // namespace

std::string CatalogRefusalDocument(const char* reasonCode, const std::string& reason,
                                   int exitCode) {
    // Shares the format number, catalog, printers and exit_code keys with the normal document, so
    // a reader can tell a refusal by its null catalog.
    const json document = {{"format", kUpdatesFormat},  {"catalog", nullptr},
                           {"printers", json::array()}, {"reason_code", reasonCode},
                           {"reason", reason},          {"exit_code", exitCode}};
    return document.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

tessivon::Result<std::optional<LoadedCatalog>> LoadConfiguredCatalog(
    const platform::Services& services, const WString& given, const char** reasonCode) {
    // Trust is read before the folder is settled, because the configuration can both name the
    // folder and govern the loading. A configuration that cannot be read therefore fails the call
    // even when `given` names a catalog.
    const WString configFolder = services.system->ConfigFolder().ValueOr(WString());
    tessivon::Result<std::optional<FirmwareTrust>> trust =
        ReadFirmwareTrust(*services.files, configFolder);
    if (!trust) {
        if (reasonCode != nullptr) *reasonCode = kReasonConfigurationInvalid;
        return trust.GetError();
    }
    const std::optional<WString> folder = CatalogFolder(given, trust.Value());
    if (!folder) return std::optional<LoadedCatalog>();
    tessivon::Result<LoadedCatalog> loaded =
        LoadCatalog(*services.files, *folder, trust.Value(), reasonCode);
    if (!loaded) {
        tessivon::Error error = loaded.GetError();
        return error.AddContext(kCatalogUnusable);
    }
    return std::optional<LoadedCatalog>(std::move(loaded.Value()));
}

std::optional<LoadedCatalog> LoadCommandCatalog(const platform::Services& services,
                                                ITerminal& terminal, const WString& given,
                                                bool json, RunEnding& ending, int& exitCode) {
    exitCode = kExitFailed;
    // Stands as the reason when loading fails without setting a code of its own.
    const char* reasonCode = kReasonCatalogUnreadable;
    tessivon::Result<std::optional<LoadedCatalog>> loaded =
        LoadConfiguredCatalog(services, given, &reasonCode);
    if (!loaded) {
        SayCatalogRefused(terminal, json, ending, reasonCode, loaded.GetError().Message(),
                          "; nothing was sent", exitCode);
        return std::nullopt;
    }
    // Success with nothing inside means that no catalog was named, which is a usage error and not
    // a failed read.
    if (!loaded.Value()) {
        exitCode = kExitUsage;
        SayCatalogRefused(terminal, json, ending, kReasonNoCatalog,
                          "no firmware catalog: pass --catalog DIR, or set \"catalog = DIR\" in "
                          "updater.conf",
                          "", exitCode);
        return std::nullopt;
    }
    exitCode = kExitUpdated;
    return std::move(*loaded.Value());
}

// A pending update outranks a printer that could not be judged: one of each gives
// kExitUpdatesPending, the second alone kExitFailed. Printers without firmware count as judged,
// and an empty list gives kExitUpdated.
int UpdatesExitCode(const std::vector<PrinterUpdate>& printers) {
    bool unjudged = false;
    for (const PrinterUpdate& printer : printers) {
        if (printer.action == kActionUpdate) return kExitUpdatesPending;
        unjudged = unjudged || printer.action == kActionCannotOpen ||
                   printer.action == kActionUnknownVersion;
    }
    return unjudged ? kExitFailed : kExitUpdated;
}

std::vector<JudgedPrinter> JudgePrinters(const platform::Services& services,
                                         const Catalog& catalog) {
    return JudgeListed(services, catalog, services.printers->ListAll());
}

bool OfferAllowed(const FirmwareVersion& offered, const FirmwareVersion& installed,
                  const CatalogChoice& choice) {
    const std::optional<int> order = CompareVersions(offered, installed);
    // Versions without an order between them are refused whatever the choice allows.
    if (!order) return false;
    // The two allowances are independent: with allowOlder alone, an order of -1 passes but 0 is
    // still refused.
    return *order > 0 || (*order == 0 && choice.allowReinstall) ||
           (*order < 0 && choice.allowOlder);
}

std::vector<JudgedPrinter> JudgeListed(const platform::Services& services, const Catalog& catalog,
                                       std::vector<platform::ListedPrinter> listed,
                                       const CatalogChoice& choice) {
    std::vector<JudgedPrinter> judged;
    for (platform::ListedPrinter& one : listed) {
        // All elements exist before the calls start, since growing the vector later could move a
        // line being written. Their order is that of `listed`, whichever printer answers first.
        judged.push_back(JudgedPrinter{std::move(one), {}, nullptr, nullptr});
    }
    // Each call fills only its own printer's place.
    tessivon::RunSideBySide(judged.size(), kPrintersAskedAtOnce, [&](std::size_t i) {
        judged[i].line =
            Judge(services, judged[i].listed, catalog, choice, judged[i].newest, judged[i].offer);
    });
    return judged;
}

std::string ShownCatalogFolder(const platform::Services& services, const LoadedCatalog& loaded) {
    return WideToUtf8(services.files->ShownPath(loaded.folder));
}

int ShowUpdates(const platform::Services& services, ITerminal& terminal,
                const UpdatesRequest& request) {
    // A stop sends nothing further: only the printers' versions were asked.
    RunEnding ending(services.stopControl);
    // Set before loading and asking, so a stop during either has its message ready. It captures
    // only what the caller owns; locals declared below are destroyed before `ending` and must not
    // be captured.
    ending.TellOnStop([&terminal, &request](int exitCode) {
        const std::string reason = "interrupted before every printer was judged";
        terminal.Err("tessivon-updater: " + reason + "; nothing was sent\n");
        if (request.json) {
            terminal.Out(CatalogRefusalDocument(kReasonInterrupted, reason, exitCode));
        }
    });
    int loadExitCode = kExitFailed;
    const std::optional<LoadedCatalog> loaded = LoadCommandCatalog(
        services, terminal, request.catalogFolder, request.json, ending, loadExitCode);
    if (!loaded) return loadExitCode;
    std::vector<PrinterUpdate> printers;
    for (JudgedPrinter& judged : JudgePrinters(services, loaded->catalog)) {
        // The line owns its texts and can leave the judged vector, which goes away after the loop
        // with its entry pointers.
        printers.push_back(std::move(judged.line));
    }
    const std::string shownFolder = ShownCatalogFolder(services, *loaded);
    // Computed once, so the JSON document, RunEnding and the return value agree.
    const int exitCode = UpdatesExitCode(printers);
    std::string told;
    if (request.json) {
        told = UpdatesDocument(*loaded, shownFolder, printers, exitCode);
    } else {
        told = "Catalog: " + EscapeForTerminal(shownFolder) + " (" +
               std::to_string(loaded->catalog.firmware.size()) + " firmware, ";
        // The + binds tighter than the ?:, so the key is added only in the verified case. Three
        // unsigned entries read "(3 firmware, unsigned)".
        told += loaded->signatureVerified ? "signature verified, key " + loaded->keyId + ")\n"
                                          : "unsigned)\n";
        told += UpdatesTableText(printers);
    }
    ending.Tell(exitCode, [&] { terminal.Out(told); });
    return exitCode;
}
