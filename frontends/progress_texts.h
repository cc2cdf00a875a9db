// The words of the dialog's busy labels, for every front end that shows
// them: the phase under way with its figures, in the run's language. The
// translated parts come from the table, the figures are joined to them, so a
// language file needs no placeholders.
#pragma once

#include <cstdint>
#include <string>

#include "frontends/front_end_language.h"
#include "platform/dialog_description.h"

namespace frontends {

// "2.5 / 5.0 KB": what was sent of `total` bytes, both in the unit of the
// total (decimal units, one decimal place above bytes).
inline WString SentOfTotal(std::uint64_t done, std::uint64_t total) {
    std::uint64_t unitSize = 1;
    const char16_t* unitName = u"B";
    if (total >= 1000000000) {
        unitSize = 1000000000;
        unitName = u"GB";
    } else if (total >= 1000000) {
        unitSize = 1000000;
        unitName = u"MB";
    } else if (total >= 1000) {
        unitSize = 1000;
        unitName = u"KB";
    }
    const auto figure = [unitSize](std::uint64_t bytes) {
        if (unitSize == 1) return std::to_string(bytes);
        // Tenths, rounded down: nothing shows as sent before it went.
        const std::uint64_t tenths = bytes / (unitSize / 10);
        return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
    };
    const std::string text = figure(done < total ? done : total) + " / " + figure(total) + " ";
    return WString(text.begin(), text.end()) + unitName;
}

// The sending phase: "Sending the firmware to the printer... 2.5 / 5.0 KB".
inline WString SendingPhaseText(const FrontEndLanguage& language, std::uint64_t done,
                                std::uint64_t total) {
    return language.Translate(platform::kSendingText) + u" " + SentOfTotal(done, total);
}

// The installing phase: "The printer is installing the firmware: 15 s left",
// whole seconds rounded up, so the count reaches 0 only at the end.
inline WString InstallingPhaseText(const FrontEndLanguage& language, std::uint64_t msLeft) {
    const std::string seconds = std::to_string((msLeft + 999) / 1000);
    return language.Translate(platform::kInstallingText) + u" " +
           WString(seconds.begin(), seconds.end()) + u" " +
           language.Translate(platform::kSecondsLeftText);
}

}  // namespace frontends
