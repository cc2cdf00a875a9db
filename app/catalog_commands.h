// The publisher's commands: `catalog add` puts a firmware file into a
// catalog (its size and SHA-256 computed here, never typed), and `catalog
// verify` checks a catalog folder as a station would take it. Signing stays
// with minisign: these commands read signatures, they never make one.
#pragma once

#include <string>
#include <vector>

#include "app/machine_check.h"
#include "app/printer_commands.h"
#include "common/wide_text.h"
#include "platform/platform.h"
#include "trust/minisign_files.h"

struct CatalogAddRequest {
    WString folder;       // the catalog's folder; catalog.json is made when it is not there
    WString file;         // the firmware file, in that folder
    std::string version;  // its version; the family is its first letter
    std::string notes;    // may be empty
};

// Adds the entry and writes catalog.json whole, through a new file renamed
// over the old one, so that a station reads the old catalog or the new one.
// Refused, with nothing written: a version the catalog has already, a file
// it already names for another version, a file that is not in the folder, a
// catalog that cannot be read or taken. Exit 0 when added, 1 otherwise. A
// catalog.json.minisig beside it no longer matches afterwards: said, since
// the catalog must be signed again. Files on the calling thread; blocks on
// reading the firmware file whole.
int AddToCatalog(const platform::Services& services, ITerminal& terminal,
                 const CatalogAddRequest& request);

// What `catalog verify` and `check` find about a catalog folder: the catalog
// itself, its signature under `keys` (unchecked without keys), and per entry
// its file, size, SHA-256 and, where there is one, its signature. With
// `requireSignature` a firmware without its own signature fails unless the
// catalog pinning its digest is signed by one of `keys`. Reads each firmware
// file whole.
std::vector<Finding> CatalogFindings(platform::IFileSystem& files, const WString& folder,
                                     const std::vector<MinisignPublicKey>& keys,
                                     bool requireSignature);

struct CatalogVerifyRequest {
    WString folder;
    WString keyFile;  // empty: the keys this machine trusts
    bool json = false;
};

// Exit 0 when every finding passed, 1 otherwise (also when the key given
// or the machine's configuration cannot be read).
int VerifyCatalog(const platform::Services& services, ITerminal& terminal,
                  const CatalogVerifyRequest& request);
