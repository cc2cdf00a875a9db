// The user's language as the update session found it, for a front end's own
// texts: English until the session says otherwise.
#pragma once

#include "localization/translation_table.h"

namespace frontends {

class FrontEndLanguage {
public:
    void Use(const TranslationTable& texts, const WString& languageName) {
        m_texts = &texts;
        m_languageName = languageName;
    }
    WString Translate(const WString& english) const {
        return m_texts ? m_texts->Translate(english) : english;
    }
    // The hand-off's language line, as written.
    const WString& LanguageName() const { return m_languageName; }

private:
    const TranslationTable* m_texts = nullptr;
    WString m_languageName;
};

}  // namespace frontends
