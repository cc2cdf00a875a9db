// The translation table: every text the program shows passes through
// Translate right before it is shown.
#pragma once

#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/wide_text.h"
#include "platform/files.h"

class TranslationTable {
public:
    static constexpr int kMaxPairs = 2048;
    // A language-file line keeps at most this many characters.
    static constexpr std::size_t kMaxLineChars = 511;
    // Texts longer than this are never looked up.
    static constexpr std::size_t kMaxTextChars = 259;

    TranslationTable();
    // Its lookup holds views into its own strings: a copy would point into
    // the original's. Moving keeps the strings where they are.
    TranslationTable(const TranslationTable&) = delete;
    TranslationTable& operator=(const TranslationTable&) = delete;
    TranslationTable(TranslationTable&&) = default;
    TranslationTable& operator=(TranslationTable&&) = default;

    // Reads the language file and finds the section of `languageName`
    // (the hand-off line, whose last character is not part of the name).
    // An empty name loads nothing.
    void Load(platform::IFileSystem& files, WString languageName, WString languageFile);

    // The translation of `text` in the chosen language (or a later section);
    // when the language file has none, the program's own translation of a
    // text of its own (the calling program's file may be older than the
    // text); otherwise `text` itself.
    WString Translate(WString text) const;

    // Speaks `language` (a section's name, "German") with the program's own
    // translations only, for a run that no caller handed a language file.
    void UseBuiltIn(const WString& language);

    // Back to the state of program start (all pairs empty).
    void Clear();

    int SectionStart() const { return m_sectionStart; }
    bool HasSection() const { return m_sectionFound; }
    // Pair `pair` (0 to kMaxPairs - 1); a pair no file filled is empty.
    const WString& Key(int pair) const { return pair < m_filled ? m_strings[2 * pair] : m_empty; }
    const WString& Value(int pair) const {
        return pair < m_filled ? m_strings[2 * pair + 1] : m_empty;
    }

private:
    int m_sectionStart = 0;
    // Pair i has its key at 2i and its value at 2i + 1; only the pairs a
    // file filled are kept (most files fill a few dozen of the 2048).
    std::vector<WString> m_strings;
    WString m_empty;
    int m_pairs = kMaxPairs;
    // The pairs a language file filled since the last Clear; those after
    // are empty and match nothing a lookup could want, so no lookup reads
    // them.
    int m_filled = 0;
    WString m_language;  // the section's name, once the section was found
    // A language whose marker no key holds translates nothing: without a
    // section there is no language to speak, so everything stays in English.
    bool m_sectionFound = false;

    // Made again whenever the pairs or the language change, so that a lookup
    // costs no pass over the table: each key from the section on with its
    // first pair (views into m_strings), and the program's own translations
    // into the language.
    void Index();
    std::unordered_map<std::u16string_view, int> m_sectionKeys;
    std::unordered_map<std::u16string_view, const char16_t*> m_builtIn;
};

// The section name of the shipped language file for a locale as the system
// names it ("de_DE.UTF-8" is "German"); empty for a language the program
// does not speak, and for English.
WString LanguageOfLocale(std::string_view locale);
