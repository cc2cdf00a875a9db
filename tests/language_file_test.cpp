// The language file shipped with the program translates every text it shows.
#include <set>

#include "localization/program_texts.h"
#include "localization/translation_table.h"
#include "tests/support/program_fixture.h"

namespace {

using namespace testing_support;

class ShippedLanguageFile : public ProgramTest,
                            public ::testing::WithParamInterface<const char*> {};

TEST_P(ShippedLanguageFile, TranslatesEveryTextOfTheProgram) {
    const fs::path file = fs::path(TESSIVON_SOURCE_DIR) / "data" / "language.ini";
    // As the hand-off gives it: the language name and a CR.
    TranslationTable table;
    table.Load(files, W(std::string(GetParam()) + "\r"), file.u16string());
    std::set<std::u16string> translations;
    for (const std::u16string text : kProgramTexts) {
        const std::u16string translated = table.Translate(text);
        EXPECT_NE(translated, text) << N(text);
        EXPECT_EQ(translated.find(u'\r'), std::u16string::npos) << N(text);
        translations.insert(translated);
    }
    EXPECT_EQ(translations.size(), std::size(kProgramTexts)) << "no two texts share a translation";
}

INSTANTIATE_TEST_SUITE_P(Languages, ShippedLanguageFile, ::testing::Values("German", "French"));

}  // namespace
