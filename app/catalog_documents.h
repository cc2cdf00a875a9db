// The pieces of JSON that `updates` and `update --all` share. Inside the
// application only: the documents' library stays out of its public headers.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "app/updates_command.h"

// The format number of the catalog commands' JSON documents.
inline constexpr int kUpdatesFormat = 1;

// The catalog and one printer's line, as the catalog commands' documents
// give them.
nlohmann::json CatalogSummary(const LoadedCatalog& loaded, const std::string& shownFolder);
nlohmann::json PrinterUpdateObject(const PrinterUpdate& printer);

// The document of a run that ended before any printer was judged (the
// catalog or the configuration refused, a stop): no catalog, no printer,
// why, and the exit code. Ends with a line break.
std::string CatalogRefusalDocument(const char* reasonCode, const std::string& reason,
                                   int exitCode);
