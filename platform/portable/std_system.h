// System facts of a POSIX-like machine: UTF-8 as its 8-bit text, the real
// standard output and process exit.
#pragma once

#include "platform/system.h"

namespace platform::portable {

class StdSystem : public ISystem {
public:
    // `commonAppData` is the machine's all-users data folder, used unless
    // TESSIVON_COMMON_APPDATA overrides it.
    // `configFolder` is the administrator's, used unless TESSIVON_CONFIG_DIR
    // overrides it.
    explicit StdSystem(WString commonAppData = u"/var/lib",
                       WString configFolder = u"/etc/tessivon-updater");

    tessivon::Result<WString> CommonAppDataFolder() override;
    tessivon::Result<WString> CurrentDirectory() override;
    tessivon::Result<WString> ConfigFolder() override;
    std::string WideToAnsi(const WString& text) override;
    WString AnsiToWide(std::string_view text) override;
    std::string UtcTimestamp() override;
    // LC_ALL, LC_MESSAGES or LANG, the first that is set and not empty.
    std::string UserLocale() override;
    void PrintToStdout(std::string_view text) override;
    [[noreturn]] void EndProgram(int exitCode) override;

private:
    WString m_commonAppData;
    WString m_configFolder;
};

}  // namespace platform::portable
