#include "localization/built_in_texts.h"

const char16_t* BuiltInTranslation(const WString& language, const WString& english) {
    for (const BuiltInText& text : kBuiltInTexts) {
        if (language == text.language && english == text.english) return text.translation;
    }
    return nullptr;
}
