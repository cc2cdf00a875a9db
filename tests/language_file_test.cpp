// The language file shipped with the program translates every text it shows.
#include <set>

#include "localization/translation_table.h"
#include "tests/support/program_fixture.h"

namespace {

using namespace testing_support;

const std::u16string kProgramTexts[] = {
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
    u"The card printer cannot be opened: permission denied. Install the udev rule and reconnect "
    u"the printer.",
};

class ShippedLanguageFile : public ProgramTest,
                            public ::testing::WithParamInterface<const char*> {};

TEST_P(ShippedLanguageFile, TranslatesEveryTextOfTheProgram) {
    const fs::path file = fs::path(TESSIVON_SOURCE_DIR) / "data" / "language.ini";
    // As the hand-off gives it: the language name and a CR.
    g_translationTable.Load(W(std::string(GetParam()) + "\r"), file.u16string());
    std::set<std::u16string> translations;
    for (const std::u16string& text : kProgramTexts) {
        const std::u16string translated = g_translationTable.Translate(text);
        EXPECT_NE(translated, text) << N(text);
        EXPECT_EQ(translated.find(u'\r'), std::u16string::npos) << N(text);
        translations.insert(translated);
    }
    EXPECT_EQ(translations.size(), std::size(kProgramTexts)) << "no two texts share a translation";
}

INSTANTIATE_TEST_SUITE_P(Languages, ShippedLanguageFile, ::testing::Values("German", "French"));

}  // namespace
