// Loading the language file and translating.
#include "localization/translation_table.h"

#include "tests/support/program_fixture.h"

namespace {

using namespace testing_support;

class TranslationTest : public ProgramTest {
protected:
    void Load(const std::string& language, const std::string& file) {
        WriteLanguageFile(file);
        table.Load(files, W(language), (AppFolder() / "language.ini").u16string());
    }
    std::u16string T(const std::u16string& text) { return table.Translate(text); }

    TranslationTable table;
};

const std::string kTwoLanguages =
    "[German]\n"
    "Update~Aktualisieren\n"
    "Exit~Beenden\n"
    "Error opening file!~Fehler beim \xD6"
    "ffnen!\n"
    "[French]\n"
    "Update~Mettre \xE0 jour\n"
    "Exit~\n"
    "Exit~Quitter\n"
    "Target Printer:\n"
    "make sure~a~b~c\n"
    "update~mise\n"
    "Eject ~Ejecter\n";

struct LookupCase {
    const char* language;
    std::u16string text;
    std::u16string expected;
};

void PrintTo(const LookupCase& c, std::ostream* os) {
    *os << std::string(c.language) + " " + testing_support::N(c.text);
}

class LookupCases : public TranslationTest, public ::testing::WithParamInterface<LookupCase> {};

TEST_P(LookupCases, TranslatesFromTheChosenSectionOn) {
    Load(GetParam().language, kTwoLanguages);
    EXPECT_EQ(T(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LookupCases,
    ::testing::Values(LookupCase{"French*", u"Update", u"Mettre \u00E0 jour"},
                      // The French section starts at line 5: the German pairs are never seen.
                      LookupCase{"French*", u"Error opening file!", u"Error opening file!"},
                      // The first equal key ends the search even with an empty value.
                      LookupCase{"French*", u"Exit", u"Exit"},
                      // A line without a tilde matches with an empty value.
                      LookupCase{"French*", u"Target Printer:", u"Target Printer:"},
                      LookupCase{"French*", u"make sure", u"a~b~c"},
                      // Keys match whole and exactly.
                      LookupCase{"French*", u"UPDATE", u"UPDATE"},
                      LookupCase{"French*", u"Eject", u"Eject"},
                      // German runs on through the French section after it.
                      LookupCase{"German*", u"Update", u"Aktualisieren"},
                      LookupCase{"German*", u"update", u"mise"},
                      LookupCase{"German*", u"Error opening file!", u"Fehler beim \u00D6ffnen!"},
                      // The last character of the hand-off line is not part of the name.
                      LookupCase{"French", u"Update", u"Update"},
                      // No section for the language: everything stays in English.
                      LookupCase{"Spanish*", u"Update", u"Update"},
                      LookupCase{"", u"Update", u"Update"}));

TEST_F(TranslationTest, CrLfLineEndsBelongToTheLineEnd) {
    Load("French\r", "[French]\r\nUpdate~Mettre \xE0 jour\r\nExit~\r\n");
    EXPECT_EQ(table.SectionStart(), 0);
    EXPECT_EQ(T(u"Update"), u"Mettre \u00E0 jour");
    // "Exit~" with CR LF is no translation, not a lone CR.
    EXPECT_EQ(T(u"Exit"), u"Exit");
}

TEST_F(TranslationTest, MarkerFoundAnywhereInAKey) {
    Load("French*", "Update~Nope\nnote [French] here~x\nUpdate~Oui\n");
    EXPECT_EQ(table.SectionStart(), 1);
    EXPECT_EQ(T(u"Update"), u"Oui");
}

TEST_F(TranslationTest, ByteOrderMarkBeforeTheMarker) {
    Load("French*", "\xEF\xBB\xBF[French]\nExit~Quitter\n");
    EXPECT_EQ(table.Key(0), u"\u00EF\u00BB\u00BF[French]");
    EXPECT_EQ(T(u"Exit"), u"Quitter");
}

TEST_F(TranslationTest, OneCharacterLanguageNameLooksForEmptyBrackets) {
    Load("*", "Exit~A\n[]\nExit~B\n");
    EXPECT_EQ(T(u"Exit"), u"B");
}

TEST_F(TranslationTest, MissingFileTranslatesNothing) {
    table.Load(files, u"French*", u"/nonexistent/language.ini");
    EXPECT_FALSE(table.HasSection());
    EXPECT_EQ(T(u"Update"), u"Update");
}

TEST_F(TranslationTest, TrailingLineEndYieldsOneEmptyPair) {
    Load("F*", "[F]\nA~B\n");
    EXPECT_EQ(table.Key(1), u"A");
    EXPECT_EQ(table.Key(2), u"");
    EXPECT_EQ(table.Value(2), u"");
}

TEST_F(TranslationTest, LimitsOfLinesTextsAndTable) {
    std::string file = "[F]\n";
    // A line of 600 characters keeps 511; its tail does not become a pair.
    file += std::string(600, 'k') + "~v\n";
    file += "Exit~Quitter\n";
    for (int i = 0; i < 3000; ++i) file += "filler\n";
    file += "Update~Too late\n";
    Load("F*", file);
    EXPECT_EQ(table.Key(1), std::u16string(511, u'k'));
    EXPECT_EQ(table.Key(2), u"Exit");
    EXPECT_EQ(T(u"Exit"), u"Quitter");
    // Lines past the 2048 the table holds are not read.
    EXPECT_EQ(T(u"Update"), u"Update");
    // A text longer than 259 characters is never looked up, not even by its
    // first 259.
    EXPECT_EQ(T(std::u16string(511, u'k')), std::u16string(511, u'k'));
}

TEST_F(TranslationTest, BinaryAndNulBytesDoNotBreakLoading) {
    std::string junk = "[F]\n";
    for (int i = 0; i < 4096; ++i) junk.push_back(static_cast<char>((i * 37) & 0xFF));
    junk += std::string("\nExit~Q\0uit\n", 12);
    Load("F*", junk);
    EXPECT_EQ(T(u"Exit"), std::u16string(u"Q\0uit", 5));
}

}  // namespace

namespace {

// The calling program's own language file knows only the original texts: the
// program's newer ones come from its built-in table, in the user's language,
// unless that file translates them itself.
TEST_F(TranslationTest, TextsTheCallersFileLacksComeFromTheProgram) {
    Load("German\r",
         "[German]\n"
         "Update~Aktualisieren\n"
         "The printer was not changed.~Am Drucker hat sich nichts ge\xE4ndert.\n"
         "[French]\n"
         "Update~Mettre \xE0 jour\n");
    EXPECT_EQ(T(u"Update"), u"Aktualisieren");
    EXPECT_EQ(T(u"The printer was not changed."), u"Am Drucker hat sich nichts ge\u00E4ndert.");
    EXPECT_EQ(T(u"Nothing was sent to the printer."), u"An den Drucker wurde nichts gesendet.");
    // An original text stays as the caller's file has it, or in English.
    EXPECT_EQ(T(u"Exit"), u"Exit");

    // A language the file does not speak stays English throughout.
    table.Clear();
    Load("Spanish\r", "[German]\nUpdate~Aktualisieren\n");
    EXPECT_EQ(T(u"Nothing was sent to the printer."), u"Nothing was sent to the printer.");
}

}  // namespace
