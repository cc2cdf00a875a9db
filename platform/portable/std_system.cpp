/*
 * Answers the program's questions about its machine from environment variables, the C library and
 * std::filesystem. The two configured folders take the same path: a non-empty override is read
 * afresh at each call, else the constructor's value serves, and trailing separators go before the
 * result is returned. 8-bit text is UTF-8 here, so both conversions go straight to the helpers in
 * utf.h.
 */
#include "platform/portable/std_system.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "platform/portable/utf.h"

namespace platform::portable {

namespace {

// Stops at one character, so the root "/" survives and an empty folder is left alone; "/var/lib//"
// becomes "/var/lib".
void DropTrailingSeparator(WString& folder) {
    while (folder.size() > 1 && (folder.back() == u'/' || folder.back() == u'\\')) {
        folder.pop_back();
    }
}

}  // namespace

StdSystem::StdSystem(WString commonAppData, WString configFolder)
    : m_commonAppData(std::move(commonAppData)), m_configFolder(std::move(configFolder)) {}

tessivon::Result<WString> StdSystem::CommonAppDataFolder() {
    WString folder = AppDataOverride().value_or(m_commonAppData);
    DropTrailingSeparator(folder);
    // An override is never empty, so this is reached only when the constructor was given an empty
    // folder.
    if (folder.empty()) {
        return tessivon::Error(tessivon::ErrorKind::kGone,
                               "this system names no common application-data folder");
    }
    return folder;
}

tessivon::Result<WString> StdSystem::ConfigFolder() {
    WString folder = ConfigFolderOverride().value_or(m_configFolder);
    DropTrailingSeparator(folder);
    if (folder.empty()) {
        return tessivon::Error(tessivon::ErrorKind::kGone,
                               "this system names no configuration folder");
    }
    return folder;
}

tessivon::Result<WString> StdSystem::CurrentDirectory() {
    std::error_code error;
    const std::filesystem::path current = std::filesystem::current_path(error);
    if (error) {
        return tessivon::Error(tessivon::ErrorKind::kFailed,
                               "the current directory: " + error.message());
    }
    WString folder = Utf8ToWide(current.u8string());
    DropTrailingSeparator(folder);
    return folder;
}

std::string StdSystem::WideToAnsi(const WString& text) { return WideToUtf8(text); }

WString StdSystem::AnsiToWide(std::string_view text) { return Utf8ToWide(text); }

std::string StdSystem::UserLocale() {
    // The order in which the C library chooses the language of its messages.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        // An empty variable counts as unset and the next is tried; the value is returned whole,
        // with any encoding suffix.
        if (value != nullptr && *value != '\0') return value;
    }
    return {};
}

std::string StdSystem::UtcTimestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
#if defined(_WIN32)
    gmtime_s(&parts, &now);
#else
    // Fills the caller's own struct, not the C library's shared one; the Windows variant takes its
    // arguments in the opposite order.
    gmtime_r(&now, &parts);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

void StdSystem::PrintToStdout(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
}

void StdSystem::EndProgram(int exitCode) {
    std::fflush(stdout);
    // Runs exit handlers and static destructors, unlike StopCoordinator's ending, but does not
    // unwind the callers' locals.
    std::exit(exitCode);
}

}  // namespace platform::portable
