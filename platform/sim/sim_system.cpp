/*
 * Answers system questions from values a test sets in public fields, converts text between UTF-16
 * and single bytes, and turns the end of the program into an exception. The folder questions share
 * one helper that maps an unset field to kGone.
 */
#include "platform/sim/sim_system.h"

namespace platform::sim {

namespace {
tessivon::Result<WString> Named(const std::optional<WString>& folder, const char* absent) {
    if (!folder) return tessivon::Error(tessivon::ErrorKind::kGone, absent);
    return *folder;
}
}  // namespace

tessivon::Result<WString> SimSystem::CommonAppDataFolder() {
    return Named(commonAppData, "this system names no common application-data folder");
}

tessivon::Result<WString> SimSystem::ConfigFolder() {
    return Named(configFolder, "this system names no configuration folder");
}

tessivon::Result<WString> SimSystem::CurrentDirectory() {
    return Named(currentDirectory, "the current directory cannot be had");
}

std::string SimSystem::WideToAnsi(const WString& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        // A high surrogate is above 0xFF, so it has already become '?' here; the check below only
        // skips its partner.
        out.push_back(c <= 0xFF ? static_cast<char>(c) : '?');
        // A surrogate pair is one character: one default character for it.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            ++i;
        }
    }
    return out;
}

WString SimSystem::AnsiToWide(std::string_view text) {
    WString out;
    out.reserve(text.size());
    for (const char c : text) {
        // Without the cast, a signed char 0xE9 would widen to 0xFFE9 instead of U+00E9.
        out.push_back(static_cast<unsigned char>(c));
    }
    return out;
}

void SimSystem::EndProgram(int exitCode) {
    // Stored before the throw, so EndedWith() still answers after the exception is caught.
    m_endedWith = exitCode;
    throw ProgramEnded{exitCode};
}

}  // namespace platform::sim
