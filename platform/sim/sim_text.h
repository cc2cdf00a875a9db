// Text comparison of the simulated Windows objects.
#pragma once

#include <cstddef>

#include "platform/types.h"

namespace platform::sim {

// Device paths and registry key names compare without regard to the case of
// ASCII letters, as Windows compares them.
inline bool EqualNoCase(const WString& a, const WString& b) {
    auto lower = [](char16_t c) -> char16_t {
        return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + (u'a' - u'A')) : c;
    };
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace platform::sim
