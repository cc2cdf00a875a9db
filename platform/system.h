// System service: facts about the machine and the process.
//
// Threads: the questions (folders, conversions, the locale, UtcTimestamp)
// may be asked from several threads at once and block only while the OS
// answers; update --all asks them from each printer's thread. PrintToStdout
// and EndProgram belong to the program's own thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "platform/types.h"

namespace platform {

class ISystem {
public:
    virtual ~ISystem() = default;

    // The machine's common (all-users) application-data folder, without a
    // trailing separator, and without creating it. The environment variable
    // TESSIVON_COMMON_APPDATA, when set and not empty, replaces it on every
    // back end. kGone when the system names none, with its reason.
    virtual tessivon::Result<WString> CommonAppDataFolder() = 0;

    // The current directory, without a trailing separator; kFailed, with the
    // system's reason, when it cannot be had.
    virtual tessivon::Result<WString> CurrentDirectory() = 0;

    // The administrator's configuration folder (trusted keys, policy),
    // without a trailing separator: on Linux "/etc/tessivon-updater", on
    // Windows the folder of the program's executable. Never the data folder,
    // which the group can write. The environment variable
    // TESSIVON_CONFIG_DIR, when set and not empty, replaces it on every back
    // end. kGone when there is none.
    virtual tessivon::Result<WString> ConfigFolder() = 0;

    // Conversions between UTF-16 and the 8-bit text of the current ANSI code
    // page. A character the code page cannot hold becomes the code page's
    // default character. On Linux the 8-bit text is UTF-8.
    virtual std::string WideToAnsi(const WString& text) = 0;
    virtual WString AnsiToWide(std::string_view text) = 0;

    // The program's command line as UTF-8, its name first. On Windows it is
    // read again as the system keeps it, in UTF-16: the 8-bit `argv` came
    // through the ANSI code page, which turns a character it lacks into "?"
    // or a look-alike ("Łódź" into "Lódz"), the name of another file.
    // Elsewhere `argv` is the bytes as they were given.
    virtual std::vector<std::string> CommandLineArguments(int argc, const char* const* argv) {
        return std::vector<std::string>(argv, argv + argc);
    }

    // The user's language as the system names it, with its region and more
    // ("de_DE.UTF-8" from the environment on Linux, "de" on Windows); empty
    // when the system names none. Only the language before "_", "-" or "."
    // is relied upon.
    virtual std::string UserLocale() { return {}; }

    // The time of day now in UTC as "YYYY-MM-DDTHH:MM:SSZ" (ISO 8601).
    virtual std::string UtcTimestamp() = 0;

    // Writes a diagnostic line to standard output (the windowed program has
    // no console, so the user does not see it).
    virtual void PrintToStdout(std::string_view text) = 0;

    // Ends the program at once with `exitCode`. Global objects are still
    // destroyed, so open pipes are closed. Does not return.
    [[noreturn]] virtual void EndProgram(int exitCode) = 0;
};

}  // namespace platform
