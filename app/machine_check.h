// `check`: whether this machine and this user are set up to update a
// printer, one finding at a time, each failing one with what to do about
// it. It changes nothing: the only file it makes is the data folder's
// probe, which it removes again.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/printer_commands.h"
#include "platform/platform.h"

struct Finding {
    std::string id;  // kebab-case: "data-folder", "printer", "trusted-key", ...
    // What it is about when the id has several (a printer's serial, a key
    // file's name); nothing otherwise.
    std::optional<std::string> subject;
    bool ok = false;
    std::string detail;  // what was found, English
    std::string fix;     // what to do; empty when ok
};

// Everything checked, in the order shown. `services` needs printers, files
// and system (the printers are listed, none is opened for long).
std::vector<Finding> CheckMachine(const platform::Services& services);

// The findings as lines for a terminal (one each, a failing one with its
// fix, then a summary) and as the JSON document of `check --json`.
std::string FindingsText(const std::vector<Finding>& findings);
std::string FindingsDocument(const std::vector<Finding>& findings);

// Whether every finding passed.
bool AllPassed(const std::vector<Finding>& findings);

// The command: 0 when every finding passed, 1 otherwise.
int CheckMachineCommand(const platform::Services& services, ITerminal& terminal, bool json);
