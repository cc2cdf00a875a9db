// The language-file reader and Translate: a language name and any bytes as
// "language.ini", then every text the program shows and one from the input.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/support/memory_files.h"
#include "fuzz/support/sim_world.h"
#include "localization/program_texts.h"
#include "localization/translation_table.h"

namespace {

const platform::WString kLanguageFile = u"C:\\App\\language.ini";

void CheckTranslation(const TranslationTable& table, const platform::WString& text) {
    const platform::WString shown = table.Translate(text);
    if (shown == text) return;
    // A translation is a value of the table, and a value is what follows a
    // tilde on one line of at most 511 characters.
    if (shown.empty()) fuzzing::Broken("a translation is never empty");
    if (shown.size() > TranslationTable::kMaxLineChars - 1) {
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
    MemoryFileSystem files;
    const platform::WString languageName = Widen(input.ConsumeRandomLengthString(40));
    const platform::WString probe = Widen(input.ConsumeRandomLengthString(300));
    files.Put(kLanguageFile, input.ConsumeRemainingBytesAsString());

    TranslationTable table;
    table.Load(files, languageName, kLanguageFile);

    if (table.SectionStart() < 0 || table.SectionStart() >= TranslationTable::kMaxPairs) {
        Broken("the section starts inside the table");
    }
    for (const char16_t* text : kProgramTexts) CheckTranslation(table, text);
    CheckTranslation(table, probe);
    return 0;
}
