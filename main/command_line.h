// The program's command line: the hand-off flow's few options (anything
// else is the calling program's and ignored) and the administrator's
// commands (taken exactly).
#pragma once

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/printer_commands.h"
#include "common/wide_text.h"

enum class Command {
    kHandOff,
    kList,
    kUpdate,
    kHistory,
    kUpdates,
    kCheck,
    kAbout,
    kWindow,
    kCatalogAdd,
    kCatalogVerify
};

struct CommandLine {
    // The program ends at once with this code when it is set (>= 0): after
    // --help (0) or for a wrong command line (2), said on `out` or `err`.
    int exitCode = -1;
    Command command = Command::kHandOff;
    bool console = false;
    bool gui = false;
    bool simulate = false;
    std::string simulationFile;  // empty: the built-in simulation; a description or a capture
    std::string recordFile;      // --record: 8-bit text as given; empty: no recording
    bool recordPayload = false;  // --record-payload: the firmware's bytes too
    bool listJson = false;
    bool historyJson = false;
    bool checkJson = false;
    std::string printerName;                // update: 8-bit text as given
    std::vector<std::string> printerNames;  // update --all: each --printer, as given
    std::optional<char> family;             // update --all --family
    std::string firmwareFile;               // update: 8-bit text as given
    UpdateRequest request;                  // update: offer and switches (names unset)
    std::string catalogFolder;  // updates, update --all: 8-bit text as given; empty: the
                                // configuration's
    bool all = false;           // update --all, or one printer from a catalog
    std::optional<std::string> catalogVersion;  // update --version: the catalog's entry
    std::size_t jobs = 0;  // update --all: printers at once at most; 0: all of them
    bool updatesJson = false;
    // catalog add / catalog verify: 8-bit text as given
    std::string publishFolder;
    std::string publishFile;
    std::string publishVersion;
    std::string publishNotes;
    std::string verifyKey;  // empty: the machine's trusted keys
    bool verifyJson = false;
};

// The commands, as a person types them (and may mistype them); "help" is
// not one, but is what a person asking for help types.
inline constexpr const char* kCommandNames[] = {"list",  "update", "history", "updates",
                                                "check", "about",  "window",  "catalog"};

CommandLine ParseCommandLine(int argc, const char* const* argv, std::ostream& out,
                             std::ostream& err);
