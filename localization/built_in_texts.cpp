/*
 * Turns the built-in rows into a lookup table for one language and answers single lookups through
 * that same table; its results point at the literals of kBuiltInTexts, so nothing has to be freed.
 */
#include "localization/built_in_texts.h"

std::unordered_map<std::u16string_view, const char16_t*> BuiltInTranslationsInto(
    const WString& language) {
    std::unordered_map<std::u16string_view, const char16_t*> translations;
    for (const BuiltInText& text : kBuiltInTexts) {
        // emplace leaves an existing key alone, so a repeated English text keeps its first
        // translation. Filtering by language first keeps the German and French rows of one text
        // from colliding.
        if (language == text.language) translations.emplace(text.english, text.translation);
    }
    return translations;
}

const char16_t* BuiltInTranslation(const WString& language, const WString& english) {
    const auto translations = BuiltInTranslationsInto(language);
    const auto found = translations.find(english);
    // The map dies on return, but the pointer stays valid because it refers to a string literal.
    return found == translations.end() ? nullptr : found->second;
}
