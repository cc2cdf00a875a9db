// The firmware catalog as the commands use it: catalog.json read from its
// folder (named on the command line or by `catalog` in updater.conf) and,
// where the administrator trusts keys, checked against its detached
// signature catalog.json.minisig before any entry is believed. Which file a
// printer gets is decided by the catalog, so a catalog that anyone could
// have written must not be taken when firmware is otherwise checked.
#pragma once

#include <optional>
#include <string>

#include "catalog/catalog.h"
#include "common/result.h"
#include "platform/files.h"
#include "update/firmware_trust.h"

inline constexpr char16_t kCatalogSignatureFile[] = u"catalog.json.minisig";

struct LoadedCatalog {
    Catalog catalog;
    platform::WString folder;  // as given, for the firmware files' paths
    bool signatureVerified = false;
    std::string keyId;           // with signatureVerified
    std::string trustedComment;  // with signatureVerified
};

// The folder to take the catalog from: `given` (the command line's) when not
// empty, else the configuration's `catalog`; nothing when neither names one.
std::optional<platform::WString> CatalogFolder(const platform::WString& given,
                                               const std::optional<FirmwareTrust>& trust);

// Reads and checks the catalog in `folder`. Errors name the file: kGone when
// catalog.json is not there; kRefused when it is malformed (with the entry),
// or, with trusted keys in `trust`, when its signature is missing, made by a
// key that is not trusted, or does not match; kFailed when it cannot be read;
// and as CheckCatalogFiles when a firmware file it names is not as it says.
tessivon::Result<LoadedCatalog> LoadCatalog(platform::IFileSystem& files,
                                            const platform::WString& folder,
                                            const std::optional<FirmwareTrust>& trust);

// Whether every entry's firmware file is there, a regular file this user
// may read, of the catalog's size (its digest is checked as it is sent); the
// error names the catalog (as `shownCatalog`), the file and the version.
// LoadCatalog calls it: a plan is made only from a catalog whose every file
// the update would take.
tessivon::Status CheckCatalogFiles(platform::IFileSystem& files, const LoadedCatalog& loaded,
                                   const std::string& shownCatalog);

// The path of an entry's firmware file.
platform::WString CatalogFilePath(const LoadedCatalog& loaded, const CatalogEntry& entry);
