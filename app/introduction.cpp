/*
 * Turns the findings of the machine check into one message-box text in the user's language.
 * ShowIntroduction fills a translation table from the system's locale, runs CheckMachine once and
 * hands both to IntroductionText, which joins translated sentences with one line per finding. The
 * findings are UTF-8 and the box takes UTF-16, so their words pass through FromUtf8 on the way.
 * The same findings choose the closing sentence and the icon, so the two agree.
 */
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
        // Keeps the payload bits of the lead byte; the loop below adds six bits per following
        // byte. E2 82 AC: 0x2, then 0x82, then 0x20AC, the euro sign.
        char32_t code = length == 1   ? lead
                        : length == 2 ? lead & 0x1F
                        : length == 3 ? lead & 0x0F
                                      : lead & 0x07;
        // The length test comes before any following byte is read, so a character cut off at the
        // end of the text is not read past it.
        bool valid = length != 0 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3F);
        }
        if (!valid || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            wide += u'\uFFFD';
            // Steps over one byte only, so what follows a broken lead byte is looked at afresh: E2
            // 41 gives U+FFFD and then "A".
            ++i;
            continue;
        }
        // Beyond 16 bits a character takes a surrogate pair: 0x1F600 leaves 0xF600, which gives
        // 0xD83D and 0xDE00.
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

WString IntroductionText(const std::vector<Finding>& findings, const TranslationTable& texts) {
    // Sentence by sentence: the translation table looks up no long text.
    const auto say = [&texts](const char16_t* english) { return texts.Translate(english); };
    // The command line stays outside say(): it must be typed as it stands in every language.
    WString text =
        say(u"Tessivon Updater brings the firmware of a card printer attached by USB up to date.") +
        u"\n\n" +
        say(u"It is not started from this menu to do its work: the printer-management program "
            u"starts it when it offers a firmware update.") +
        u" " +
        say(u"That program leaves the printer's name in the hand-off file printer.txt in the data "
            u"folder, starts the updater in the folder of the update description Updatefile.txt, "
            u"and reads the outcome from FWoutput.txt.") +
        u"\n\n" + say(u"An administrator can also update from a terminal:") +
        u" tessivon-updater update --printer NAME --firmware FILE --offer VERSION (" +
        say(u"tessivon-updater --help tells more") + u").\n\n" +
        say(u"This machine, for this user:") + u"\n";
    // The findings are check's own lines, in English as check prints them.
    for (const Finding& finding : findings) {
        text += finding.ok ? u"[ok] " : u"[" + say(u"problem") + u"] ";
        text += FromUtf8(finding.detail);
        // A finding's detail carries no full stop of its own, so one is added before the fix.
        if (!finding.ok) text += u". " + say(u"Fix:") + u" " + FromUtf8(finding.fix);
        text += u"\n";
    }
    text += AllPassed(findings) ? say(u"Everything is ready for an update.")
                                : say(u"Until these are mended, an update from the "
                                      u"printer-management program may fail.");
    return text;
}

void ShowIntroduction(const platform::Services& services) {
    // No hand-off names a language: the user's own, as the system names it.
    TranslationTable texts;
    texts.UseBuiltIn(LanguageOfLocale(services.system->UserLocale()));
    const std::vector<Finding> findings = CheckMachine(services);
    services.messageBoxes->Show(
        IntroductionText(findings, texts), platform::kDialogCaption, platform::MbButtons::kOk,
        AllPassed(findings) ? platform::MbIcon::kNone : platform::MbIcon::kExclamation);
}
