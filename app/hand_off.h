// The hand-off from the calling program: "printer.txt" in the data folder
// names the printer, the language and the folder of the language file and
// banner. Read once at start-up and deleted.
#pragma once

#include "common/wide_text.h"
#include "platform/files.h"
#include "platform/system.h"

inline constexpr char16_t kLanguageFileName[] = u"\\language.ini";
inline constexpr char16_t kBannerFileName[] = u"\\Banner\\Banner_Small.bmp";

// A hand-off line keeps at most this many characters.
inline constexpr std::size_t kMaxHandOffLineChars = 1023;

struct HandOff {
    bool opened = false;  // a hand-off file was there and opened
    WString printerName;
    WString languageName;  // the line as written: its last character is not part of the name
    WString languageFile;
    WString bannerPath;
};

// Reads and deletes the hand-off file (and, once it is consumed, an earlier
// result file).
HandOff ConsumeHandOff(platform::IFileSystem& files, platform::ISystem& system);
