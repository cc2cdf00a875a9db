// The hand-off from the calling program: "printer.txt" in the data folder
// names the printer, the language and the folder of the language file and
// banner. Read once at start-up and deleted.
#pragma once

#include <string>

#include "common/wide_text.h"
#include "platform/files.h"
#include "platform/stop_control.h"
#include "platform/system.h"

inline constexpr char16_t kLanguageFileName[] = u"\\language.ini";
inline constexpr char16_t kBannerFileName[] = u"\\Banner\\Banner_Small.bmp";

// A hand-off line keeps at most this many characters.
inline constexpr std::size_t kMaxHandOffLineChars = 1023;

// Why the data folder cannot serve a run; each is a text of its own for the
// translation table.
inline constexpr char16_t kResultPathTooLongText[] =
    u"the path of the result file FWoutput.txt is too long for this system";
inline constexpr char16_t kHandOffNotDeletedText[] =
    u"the hand-off file printer.txt cannot be deleted";
inline constexpr char16_t kResultNotDeletedText[] =
    u"the result file FWoutput.txt of an earlier run cannot be deleted";
inline constexpr char16_t kFolderNotWritableText[] =
    u"no file can be created and deleted in it, so the result of an update could not reach the "
    u"calling program";
inline constexpr char16_t kFolderMissingText[] =
    u"it does not exist or is not a folder, so the result of an update could not reach the "
    u"calling program";

struct HandOff {
    bool opened = false;  // a hand-off file was there and opened
    WString printerName;
    WString languageName;  // the line as written: its last character is not part of the name
    WString languageFile;
    WString bannerPath;

    // Set when this run must not act on the hand-off: it could not be
    // consumed, or a result file of an earlier run stays where the calling
    // program would take it for this run's, or this run's result could not
    // be written. `problem` is one of the texts above, `detail` the
    // system's words (may be empty), `dataFolder` the folder as the user
    // knows it.
    const char16_t* problem = nullptr;
    std::string detail;
    // What the user can do about it, when there is something (an English
    // sentence for the translation table).
    const char16_t* fix = nullptr;
    WString dataFolder;
};

// Before anything is deleted, checks that a file can be made and removed in
// the data folder: a run whose result cannot be recorded would update the
// printer and leave the calling program without an answer, so such a run is
// refused and the hand-off left where it is.
// Reads and deletes the hand-off file (and, once it is consumed, an earlier
// result file). Nothing is deleted when the result file's path does not fit
// the system, and the earlier result goes only once the hand-off went. The
// two deletions are one uninterrupted step under `stops` (may be null where
// nothing stops the program from outside).
HandOff ConsumeHandOff(platform::IFileSystem& files, platform::ISystem& system,
                       platform::IStopControl* stops);
