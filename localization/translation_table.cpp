#include "localization/translation_table.h"

#include <algorithm>
#include <memory>

#include "localization/built_in_texts.h"
#include "localization/line_reader.h"

TranslationTable::TranslationTable() = default;

void TranslationTable::Clear() {
    m_strings.clear();
    m_filled = 0;
    m_sectionStart = 0;
    m_sectionFound = false;
    m_language.clear();
    Index();
}

void TranslationTable::Index() {
    m_sectionKeys.clear();
    m_builtIn.clear();
    if (!m_sectionFound) return;
    for (int pair = m_sectionStart; pair < m_filled; ++pair) m_sectionKeys.emplace(Key(pair), pair);
    m_builtIn = BuiltInTranslationsInto(m_language);
}

void TranslationTable::Load(platform::IFileSystem& files, WString languageName,
                            WString languageFile) {
    if (languageName.empty()) return;

    // A language file that does not open leaves the program's own words.
    platform::InputFileResult file = files.OpenRead(languageFile, platform::ShareMode::kShareAll);
    LineReader reader(file ? file.Value().get() : nullptr);

    int pair = 0;
    for (; pair < m_pairs && !reader.AtEnd(); ++pair) {
        LineReader::Line line = reader.Next(kMaxLineChars);
        // A CR that ends a line belongs to its line end (files written with
        // CR LF): otherwise every translation would carry it.
        if (!line.bytes.empty() && line.bytes.back() == '\r' && !line.truncated) {
            line.bytes.pop_back();
        }
        WString text = Latin1ToWide(line.bytes);
        if (m_strings.size() < 2 * static_cast<std::size_t>(pair + 1)) {
            m_strings.resize(2 * static_cast<std::size_t>(pair + 1));
        }
        std::size_t tilde = text.find(u'~');
        if (tilde == WString::npos) {
            m_strings[2 * pair] = text;
            m_strings[2 * pair + 1].clear();
        } else {
            m_strings[2 * pair] = text.substr(0, tilde);
            m_strings[2 * pair + 1] = text.substr(tilde + 1);
        }
    }
    // Lines past the table's capacity are not read.
    if (file) file.Value().reset();
    m_filled = std::max(m_filled, pair);

    const WString language = languageName.substr(0, languageName.size() - 1);
    const WString marker = u"[" + language + u"]";
    for (pair = 0; pair < m_filled; ++pair) {
        if (Contains(Key(pair), marker)) {
            m_sectionStart = pair;
            m_sectionFound = true;
            m_language = language;
            break;
        }
    }
    Index();
}

void TranslationTable::UseBuiltIn(const WString& language) {
    Clear();
    if (language.empty()) return;
    m_sectionFound = true;
    m_language = language;
    Index();
}

WString LanguageOfLocale(std::string_view locale) {
    const std::string_view code = locale.substr(0, locale.find_first_of("_-.@"));
    if (code == "de") return u"German";
    if (code == "fr") return u"French";
    return {};
}

WString TranslationTable::Translate(WString text) const {
    if (!m_sectionFound || text.size() > kMaxTextChars) return text;
    const auto key = m_sectionKeys.find(text);
    if (key != m_sectionKeys.end()) {
        const WString& value = Value(key->second);
        if (!value.empty()) return value;
    }
    // Only for a language the file speaks: without its section everything
    // stays in English, and the program's own texts with it.
    const auto own = m_builtIn.find(text);
    if (own != m_builtIn.end()) return own->second;
    return text;
}
