// System facts for tests: set by the test, and an end of program that can be
// caught.
#pragma once

#include <optional>
#include <string>

#include "platform/system.h"

namespace platform::sim {

// Thrown by SimSystem::EndProgram.
struct ProgramEnded {
    int exitCode;
};

class SimSystem : public ISystem {
public:
    std::optional<WString> commonAppData;  // nullopt: cannot be had
    std::optional<WString> currentDirectory;
    std::optional<WString> configFolder;          // nullopt: none
    std::string utcNow = "2026-01-01T00:00:00Z";  // what UtcTimestamp says
    std::string userLocale;                       // what UserLocale says

    tessivon::Result<WString> CommonAppDataFolder() override;
    tessivon::Result<WString> CurrentDirectory() override;
    tessivon::Result<WString> ConfigFolder() override;
    // The code page is ISO-8859-1 with '?' as its default character.
    std::string WideToAnsi(const WString& text) override;
    WString AnsiToWide(std::string_view text) override;
    std::string UtcTimestamp() override { return utcNow; }
    std::string UserLocale() override { return userLocale; }
    void PrintToStdout(std::string_view text) override { m_stdout.append(text); }
    [[noreturn]] void EndProgram(int exitCode) override;

    std::string StdoutText() const { return m_stdout; }  // everything PrintToStdout wrote
    std::optional<int> EndedWith() const { return m_endedWith; }

private:
    std::string m_stdout;
    std::optional<int> m_endedWith;
};

}  // namespace platform::sim
