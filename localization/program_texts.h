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
    (u"The card printer cannot be opened: permission denied. Install the udev rule and reconnect "
     u"the printer."),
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
};
