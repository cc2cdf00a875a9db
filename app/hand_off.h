// The hand-off from the calling program: "printer.txt" in the data folder
// names the printer, the language and the folder of the language file and
// banner. Read once at start-up and deleted.
#pragma once

#include "common/wide_text.h"

// Shared globals, written once by RunHandOffStage and read-only afterwards.
extern WString g_strPrinterName;
extern WString g_strLanguageName;
extern WString g_strLanguageFile;
extern WString g_strBannerPath;
extern bool g_bHandOffOpened;

extern const WString g_strLanguageFileName;  // "\language.ini"
extern const WString g_strBannerFileName;    // "\Banner\Banner_Small.bmp"

// The data folder below the common application-data folder.
inline const WString kDataFolderName = u"\\Tessivon Updater\\";

// A hand-off line keeps at most this many characters.
inline constexpr std::size_t kMaxHandOffLineChars = 1023;
// Path buffers of the platform calls hold this many characters with the
// terminator.
inline constexpr std::size_t kMaxPathChars = 260;

// Reads and deletes the hand-off file and fills the shared globals.
void RunHandOffStage();
