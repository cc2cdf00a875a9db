#include "app/introduction.h"

#include "platform/dialog_description.h"

namespace {

// The findings are UTF-8 (paths and names as the system gave them); a byte
// that starts no character there shows as U+FFFD.
WString FromUtf8(const std::string& text) {
    WString wide;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80           ? 1
                                   : (lead >> 5) == 0x6  ? 2
                                   : (lead >> 4) == 0xE  ? 3
                                   : (lead >> 3) == 0x1E ? 4
                                                         : 0;
        char32_t code = length == 1   ? lead
                        : length == 2 ? lead & 0x1F
                        : length == 3 ? lead & 0x0F
                                      : lead & 0x07;
        bool valid = length != 0 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3F);
        }
        if (!valid || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            wide += u'\uFFFD';
            ++i;
            continue;
        }
        if (code >= 0x10000) {
            code -= 0x10000;
            wide += static_cast<char16_t>(0xD800 + (code >> 10));
            wide += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
        } else {
            wide += static_cast<char16_t>(code);
        }
        i += length;
    }
    return wide;
}

}  // namespace

WString IntroductionText(const std::vector<Finding>& findings) {
    std::string text =
        "Tessivon Updater brings the firmware of a card printer attached by USB up to date.\n\n"
        "It is not started from this menu to do its work: the printer-management program starts "
        "it when it offers a firmware update. That program leaves the printer's name in the "
        "hand-off file printer.txt in the data folder, starts the updater in the folder of the "
        "update description Updatefile.txt, and reads the outcome from FWoutput.txt.\n\n"
        "An administrator can also update from a terminal: tessivon-updater update --printer "
        "NAME --firmware FILE --offer VERSION (tessivon-updater --help tells more).\n\n"
        "This machine, for this user:\n";
    for (const Finding& finding : findings) {
        text += finding.ok ? "[ok] " : "[problem] ";
        text += finding.detail;
        if (!finding.ok) text += ". Fix: " + finding.fix;
        text += "\n";
    }
    text += AllPassed(findings) ? "Everything is ready for an update."
                                : "Until these are mended, an update from the printer-management "
                                  "program may fail.";
    return FromUtf8(text);
}

void ShowIntroduction(const platform::Services& services) {
    const std::vector<Finding> findings = CheckMachine(services);
    services.messageBoxes->Show(
        IntroductionText(findings), platform::kDialogCaption, platform::MbButtons::kOk,
        AllPassed(findings) ? platform::MbIcon::kNone : platform::MbIcon::kExclamation);
}
