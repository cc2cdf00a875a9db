// The language file shipped with the program translates every text it shows.
#include <algorithm>
#include <iterator>
#include <set>

#include "localization/built_in_texts.h"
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

// The built-in translations are the shipped file's own words, and cover every
// text the program added to the original dialog's, in every shipped language.
TEST_P(ShippedLanguageFile, BuiltInTranslationsAreTheShippedOnes) {
    const fs::path file = fs::path(TESSIVON_SOURCE_DIR) / "data" / "language.ini";
    TranslationTable table;
    table.Load(files, W(std::string(GetParam()) + "\r"), file.u16string());
    const std::u16string language = W(GetParam());
    bool ownText = false;
    for (const std::u16string text : kProgramTexts) {
        // The program's own texts follow the original dialog's last one.
        if (ownText) {
            const char16_t* builtIn = BuiltInTranslation(language, text);
            ASSERT_NE(builtIn, nullptr) << N(text);
            EXPECT_EQ(std::u16string(builtIn), table.Translate(text)) << N(text);
        }
        if (text == u"Error closing file!") ownText = true;
    }
    EXPECT_TRUE(ownText);
    for (const BuiltInText& row : kBuiltInTexts) {
        EXPECT_NE(std::find(std::begin(kProgramTexts), std::end(kProgramTexts),
                            std::u16string(row.english)),
                  std::end(kProgramTexts))
            << "not a text of the program: " << N(std::u16string(row.english));
    }
}

INSTANTIATE_TEST_SUITE_P(Languages, ShippedLanguageFile, ::testing::Values("German", "French"));

}  // namespace
