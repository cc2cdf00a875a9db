// Every text the program passes through the translation table: the keys a
// language file can translate (data/language.ini translates them all).
#pragma once

inline constexpr const char16_t* kProgramTexts[] = {
    u"Firmware Updater",
    u"Target Printer:",
    u"Current Firmware Version:",
    u"Firmware for Update:",
    u"Do you wish to proceed with the update?",
    u"Update",
    u"Exit",
    u"Error opening data file!",
    u"Could not connect to card Printer.",
    u"No card printer connected to USB",
    u"Please ensure the card printer is the only USB device connected",
    u"Unable to connect to printer",
    u"make sure that the printer is:",
    u"connected to the PC",
    u"turned on",
    u"not in the middle of a print job",
    u"and try again",
    u"Sorry, this is incorrect Firmware!",
    u"Error opening file!",
    u"Error reading file!",
    u"Successfully sent firmware to the printer.",
    u"An error occurred sending the file!",
    u"Error closing file!",
    // The console's own texts; numbers are joined to them ("Sending firmware:
    // 50 %", "...: 15 s left"), the answer letters stay as they are.
    u"Choice [u = update, e = exit, Enter = exit]:",
    u"(default)",
    u"Retry or Cancel? [r/c]:",
    u"Sending firmware:",
    u"Waiting for the printer to take the firmware:",
    u"s left",
    // While a printer stays silent: the console's line and the graphical
    // front ends' busy window.
    u"Waiting for the printer to answer...",
    // A data folder that cannot serve the run: the message and its reasons.
    u"The updater cannot use its data folder",
    u"the hand-off file printer.txt cannot be deleted",
    u"the result file FWoutput.txt of an earlier run cannot be deleted",
    u"the path of the result file FWoutput.txt is too long for this system",
    u"Nothing was sent to the printer.",
    u"no file can be created and deleted in it, so the result of an update could not reach the "
    u"calling program",
    u"it does not exist or is not a folder, so the result of an update could not reach the "
    u"calling program",
    u"Ask an administrator to give you the right to create and delete files in this folder.",
    u"Ask an administrator to add you to the group tessivon (sudo adduser USER tessivon), then "
    u"log in again.",
    // The dialog's causes: a printer that does not answer, and what became
    // of the printer after a failed attempt.
    (u"The printer did not report its firmware version: it does not answer, or its answer cannot "
     u"be read. Nothing was sent to it. Check that it is turned on and connected, then start the "
     u"update again."),
    u"The printer was not changed.",
    u"It still runs firmware",
    // The dialog's progress: its two phases (the seconds left join "s
    // left" above), the warning while either runs, and the way out of the
    // wait for a silent printer.
    u"Sending the firmware to the printer...",
    u"The printer is installing the firmware:",
    u"Do not switch off or unplug the printer.",
    u"Cancel",
    // A printer this user may not open, and each system's way to the right.
    u"The card printer cannot be opened: permission denied.",
    u"Install the udev rule and reconnect the printer.",
    u"Close any other program that uses the printer, or run the updater as a user who "
    u"may use the printer, then try again.",
    u"Ask an administrator to give you access to the printer, then reconnect it.",
    // The console's way out of the wait for a silent printer.
    u"Type c and Enter to stop waiting.",
    u"You stopped waiting for the printer.",
    // The box of a start from the menu (the findings stay as check words
    // them).
    u"Tessivon Updater brings the firmware of a card printer attached by USB up to "
    u"date.",
    u"It is not started from this menu to do its work: the printer-management program "
    u"starts it when it offers a firmware update.",
    u"That program leaves the printer's name in the hand-off file printer.txt in the "
    u"data folder, starts the updater in the folder of the update description "
    u"Updatefile.txt, and reads the outcome from FWoutput.txt.",
    u"An administrator can also update from a terminal:",
    u"tessivon-updater --help tells more",
    u"This machine, for this user:",
    u"problem",
    u"Fix:",
    u"Everything is ready for an update.",
    u"Until these are mended, an update from the printer-management program may fail.",
    // The printers window: its headings, buttons, states and stages, the
    // outcomes it shows and its questions.
    u"Printers",
    u"History",
    u"Catalog:",
    u"Choose catalog...",
    u"Refresh",
    u"Update all",
    u"Stop",
    u"About",
    u"Name",
    u"Serial number",
    u"State",
    u"Installed",
    u"Offered",
    u"Action",
    u"Progress",
    u"Time",
    u"Printer",
    u"Versions",
    u"Outcome",
    u"Reason",
    u"Release notes:",
    u"signed by a trusted key",
    u"not signed by a trusted key",
    u"firmware files",
    u"(no name)",
    u"ready",
    u"busy",
    u"permission denied",
    u"silent",
    u"gone",
    u"no catalog",
    u"will be updated to",
    u"up to date",
    u"no firmware of its family in the catalog",
    u"cannot be opened",
    u"version unknown",
    u"waiting for its turn",
    u"checking",
    u"waiting for the printer's confirmation",
    u"updated",
    u"failed",
    u"refused",
    u"cancelled",
    u"interrupted",
    u"Updated: the printer took the firmware and restarted.",
    u"Check that it is turned on and connected, then update it again.",
    u"Send the new firmware to these printers?",
    u"No printer is behind the catalog: nothing to update.",
    u"A printer is installing its new firmware and restarting. Do not switch it off or unplug it: "
    u"the updater waits until it is done.",
    u"Nothing further is sent to the other printers.",
    u"The firmware catalog cannot be used:",
    u"No firmware catalog is named: choose its folder, or name it as catalog in updater.conf.",
    u"The history cannot be read:",
};
