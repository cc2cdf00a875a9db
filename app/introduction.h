// What the program shows when started from the desktop's menu: there is no
// hand-off and no update description then, so instead of a flow that cannot
// work it says what it is for, how the printer-management program starts
// it, and how this machine is set up for this user (check's findings).
#pragma once

#include <vector>

#include "app/machine_check.h"
#include "common/wide_text.h"
#include "localization/translation_table.h"
#include "platform/platform.h"

// The text of the box in the language of `texts`; the findings stay as
// check words them.
WString IntroductionText(const std::vector<Finding>& findings, const TranslationTable& texts);

// Shows it in one box, in the user's language (the system's locale),
// through `services.messageBoxes` (and checks the machine for it: needs
// printers, files and system too). Touches no hand-off, no result file and
// no printer beyond listing them.
void ShowIntroduction(const platform::Services& services);
