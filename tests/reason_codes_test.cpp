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

template <std::size_t N>
std::vector<std::pair<std::string, std::string>> CodeList(const ReasonCode (&codes)[N]) {
    std::vector<std::pair<std::string, std::string>> list;
    for (const ReasonCode& code : codes) list.emplace_back(code.code, code.meaning);
    return list;
}

// The rows of a table of codes in docs/json.md's section.
std::vector<std::pair<std::string, std::string>> DocumentedCodes(const std::string& heading) {
    const std::string section = Section(ReadSource("docs/json.md"), heading, "## ");
    std::vector<std::pair<std::string, std::string>> documented;
    const std::regex row(R"(\n\| `([^`]*)` \| (.*) \|)");
    for (std::sregex_iterator it(section.begin(), section.end(), row), end; it != end; ++it) {
        documented.emplace_back((*it)[1], (*it)[2]);
    }
    return documented;
}

// The codes the manual page's section names.
std::vector<std::string> ManualCodes(const std::string& heading) {
    const std::string section =
        Section(ReadSource("packaging/linux/tessivon-updater.h2m"), heading, "[");
    std::vector<std::string> named;
    const std::regex entry(R"(\n\.TP\n\.B ([^\n]*))");
    for (std::sregex_iterator it(section.begin(), section.end(), entry), end; it != end; ++it) {
        named.push_back((*it)[1]);
    }
    return named;
}

TEST(ReasonCodes, AreKebabCaseAndUnique) {
    std::set<std::string> seen;
    for (const auto& [code, meaning] : CodeList(kReasonCodes)) {
        EXPECT_TRUE(std::regex_match(code, std::regex("[a-z]+(-[a-z]+)*"))) << code;
        EXPECT_TRUE(seen.insert(code).second) << code << " twice";
    }
    for (const auto& [code, meaning] : CodeList(kCauseCodes)) {
        EXPECT_TRUE(std::regex_match(code, std::regex("[a-z]+(-[a-z]+)*"))) << code;
        EXPECT_TRUE(seen.insert(code).second) << code << " is a reason code and a cause";
    }
}

TEST(ReasonCodes, TheDocumentationGivesExactlyTheList) {
    EXPECT_EQ(DocumentedCodes("## Reason codes"), CodeList(kReasonCodes));
    EXPECT_EQ(DocumentedCodes("## Cause codes"), CodeList(kCauseCodes));
}

TEST(ReasonCodes, TheManualPageGivesExactlyTheList) {
    for (const auto& [heading, list] : {std::make_pair("[REASON CODES]", CodeList(kReasonCodes)),
                                        std::make_pair("[CAUSE CODES]", CodeList(kCauseCodes))}) {
        std::vector<std::string> codes;
        for (const auto& code : list) codes.push_back(code.first);
        EXPECT_EQ(ManualCodes(heading), codes) << heading;
    }
}

}  // namespace
