// The exit codes that the README's table for management tools and the
// PowerShell scripts beside it name are the program's own, and every code a
// tool can meet is in the table: a tool registered from them meets no code
// it was not told of.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "app/printer_commands.h"
#include "tests/support/source_files.h"

namespace {

using testing_support::ReadSource;

// A stop from outside on Windows: Ctrl+C and a closed console, sign-out or
// shutdown, as 128 + the signal's number.
constexpr int kStoppedByInterrupt = 128 + 2;
constexpr int kStoppedByHangUp = 128 + 1;

const std::set<int> kUpdateAllCodes{kExitUpdated,   kExitFailed,      kExitUsage,
                                    kExitNoPrinter, kStoppedByHangUp, kStoppedByInterrupt};
const std::set<int> kUpdatesCodes{kExitUpdated, kExitUpdatesPending, kExitFailed, kExitUsage};

std::set<int> Numbers(const std::string& text, const std::regex& pattern) {
    std::set<int> numbers;
    for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) {
        std::istringstream list((*it)[1].str());
        std::string one;
        while (std::getline(list, one, ',')) numbers.insert(std::stoi(one));
    }
    return numbers;
}

TEST(ManagementScripts, TheReadmeTableNamesExactlyTheProgramsCodes) {
    const std::string readme = ReadSource("README.md");
    const std::size_t start = readme.find("#### Intune and Configuration Manager");
    ASSERT_NE(start, std::string::npos);
    const std::string section = readme.substr(start, readme.find("\n## ", start) - start);
    std::map<std::string, std::set<int>> table;
    const std::regex row(R"(\n\| `([^`]*)` \| ([0-9, ]+) \|)");
    for (std::sregex_iterator it(section.begin(), section.end(), row), end; it != end; ++it) {
        std::istringstream codes((*it)[2].str());
        std::string one;
        while (std::getline(codes, one, ',')) table[(*it)[1]].insert(std::stoi(one));
    }
    EXPECT_EQ(table["update --all --yes"], kUpdateAllCodes);
    EXPECT_EQ(table["updates"], kUpdatesCodes);
}

TEST(ManagementScripts, TheScriptsNameOnlyTheProgramsCodes) {
    // The detection script compares `updates`' codes; its own are Intune's.
    const std::string detection =
        ReadSource("packaging/windows/management/detect-printer-updates.ps1");
    ASSERT_FALSE(detection.empty());
    EXPECT_NE(detection.find("updates --json"), std::string::npos);
    const std::set<int> compared = Numbers(detection, std::regex(R"(\$code -eq ([0-9]+))"));
    EXPECT_EQ(compared, (std::set<int>{kExitUpdated, kExitUpdatesPending}));

    // The remediation script lists update --all's codes in its heading.
    const std::string remediation = ReadSource("packaging/windows/management/update-printers.ps1");
    ASSERT_FALSE(remediation.empty());
    EXPECT_NE(remediation.find("update --all --yes --json"), std::string::npos);
    EXPECT_EQ(Numbers(remediation, std::regex(R"(\n#   ([0-9]+(?:, [0-9]+)*) )")), kUpdateAllCodes);
}

}  // namespace
