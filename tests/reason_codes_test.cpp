// The reason codes have one list, in code; the documentation and the manual
// page name exactly its codes, in its order, so that a script written from
// either meets no code it was not told of.
#include "update/reason_codes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/source_files.h"

namespace {

using testing_support::ReadSource;

// The text from the line `from` to the next line starting with `next`.
std::string Section(const std::string& text, const std::string& from, const std::string& next) {
    const std::size_t start = text.find(from);
    if (start == std::string::npos) return std::string();
    const std::size_t end = text.find("\n" + next, start + from.size());
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::vector<std::pair<std::string, std::string>> CodeList() {
    std::vector<std::pair<std::string, std::string>> list;
    for (const ReasonCode& code : kReasonCodes) list.emplace_back(code.code, code.meaning);
    return list;
}

TEST(ReasonCodes, AreKebabCaseAndUnique) {
    std::set<std::string> seen;
    for (const ReasonCode& code : kReasonCodes) {
        EXPECT_TRUE(std::regex_match(code.code, std::regex("[a-z]+(-[a-z]+)*"))) << code.code;
        EXPECT_TRUE(seen.insert(code.code).second) << code.code << " twice";
    }
}

TEST(ReasonCodes, TheDocumentationGivesExactlyTheList) {
    const std::string section = Section(ReadSource("docs/json.md"), "## Reason codes", "## ");
    ASSERT_FALSE(section.empty()) << "docs/json.md has no section on reason codes";
    std::vector<std::pair<std::string, std::string>> documented;
    const std::regex row(R"(\n\| `([^`]*)` \| (.*) \|)");
    for (std::sregex_iterator it(section.begin(), section.end(), row), end; it != end; ++it) {
        documented.emplace_back((*it)[1], (*it)[2]);
    }
    EXPECT_EQ(documented, CodeList());
}

TEST(ReasonCodes, TheManualPageGivesExactlyTheList) {
    const std::string section =
        Section(ReadSource("packaging/linux/tessivon-updater.h2m"), "[REASON CODES]", "[");
    ASSERT_FALSE(section.empty()) << "the manual page has no section on reason codes";
    std::vector<std::string> named;
    const std::regex entry(R"(\n\.TP\n\.B ([^\n]*))");
    for (std::sregex_iterator it(section.begin(), section.end(), entry), end; it != end; ++it) {
        named.push_back((*it)[1]);
    }
    std::vector<std::string> codes;
    for (const ReasonCode& code : kReasonCodes) codes.emplace_back(code.code);
    EXPECT_EQ(named, codes);
}

}  // namespace
