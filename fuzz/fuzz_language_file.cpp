// The language-file reader and Translate: a language name and any bytes as
// "language.ini", then every text the program shows and one from the input.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/support/sim_world.h"
#include "localization/translation_table.h"

namespace {

const char16_t* const kProgramTexts[] = {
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
    u"Error closing file!"};

const platform::WString kLanguageFile = u"C:\\App\\language.ini";

void CheckTranslation(const platform::WString& text) {
    const platform::WString shown = g_translationTable.Translate(text);
    if (shown == text) return;
    // A translation is a value of the table, and a value is what follows a
    // tilde on one line of at most 511 characters.
    if (shown.empty()) fuzzing::Broken("a translation is never empty");
    if (shown.size() > CTranslationTable::kMaxLineChars - 1) {
        fuzzing::Broken("a translation fits its line");
    }
    if (shown.find(u'\n') != platform::WString::npos) {
        fuzzing::Broken("a translation is one line");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace fuzzing;
    FuzzedDataProvider input(data, size);
    SimWorld world;
    const platform::WString languageName = Widen(input.ConsumeRandomLengthString(40));
    const platform::WString probe = Widen(input.ConsumeRandomLengthString(300));
    world.files.Put(kLanguageFile, input.ConsumeRemainingBytesAsString());

    g_translationTable.Load(languageName, kLanguageFile);

    if (g_translationTable.SectionStart() < 0 ||
        g_translationTable.SectionStart() >= CTranslationTable::kMaxPairs) {
        Broken("the section starts inside the table");
    }
    for (const char16_t* text : kProgramTexts) CheckTranslation(text);
    CheckTranslation(probe);
    // Gives back the loaded strings: left in the global, libFuzzer would
    // take them for a leak of this input.
    g_translationTable = CTranslationTable();
    return 0;
}
