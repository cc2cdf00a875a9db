// Whether udev has the rule that lets the user at the seat open the card
// printers (packaging/70-tessivon-printer.rules), for the administrator's
// check of this machine.
#pragma once

#include <string>
#include <vector>

#include "platform/printer_directory.h"

namespace platform::linux_usb {

inline constexpr char kUdevRuleName[] = "70-tessivon-printer.rules";

// The folders udev reads its rules from, in the order in which a file of
// one name in an earlier folder hides the same name in a later one.
std::vector<std::string> UdevRuleFolders();

// The rule as udev would take it from `folders` (in that order): the first
// file of the rule's name wins, so one that leads to /dev/null (or is
// empty) turns the rule off. A rule that names no device of the printers'
// vendor gives them to nobody.
AccessSetting FindUdevRule(const std::vector<std::string>& folders);

}  // namespace platform::linux_usb
