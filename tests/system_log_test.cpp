// The system's log: one table of events and fields, from which the entries
// are made and against which the Windows message table, the documentation
// and the manual page are checked; the history recorder as the one place
// that logs an attempt.
#include "platform/system_log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/portable/std_file_system.h"
#include "platform/sim/sim_clock.h"
#include "platform/sim/sim_system.h"
#include "platform/sim/sim_system_log.h"
#include "update/history.h"
#include "update/history_recorder.h"

namespace {

// A missing file reads as empty text, so a caller has to notice that itself. Binary mode keeps
// line ends as stored, and the patterns below expect a bare \n.
std::string ReadSource(const std::string& path) {
    std::ifstream file(std::string(TESSIVON_SOURCE_DIR) + "/" + path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Cuts from the heading `from`, itself included, up to the line break before the next line that
// starts with `next`, or to the end of the text when there is none. Without the heading the result
// is empty. For example "## A\nx\n## B" with "## A" and "## " gives "## A\nx".
std::string Section(const std::string& text, const std::string& from, const std::string& next) {
    const std::size_t start = text.find(from);
    if (start == std::string::npos) return std::string();
    const std::size_t end = text.find("\n" + next, start + from.size());
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The level as the documentation's event rows spell it. A value outside the three gives an empty
// word, which the row pattern cannot match, so the comparison of the rows would fail.
const char* LevelWord(platform::LogLevel level) {
    switch (level) {
        case platform::LogLevel::kInformation:
            return "information";
        case platform::LogLevel::kWarning:
            return "warning";
        case platform::LogLevel::kError:
            return "error";
    }
    return "";
}

TEST(SystemLogTable, EveryOutcomeHasOneEventWithItsOwnIds) {
    std::set<std::string> outcomes;
    std::set<unsigned> eventIds;
    std::set<std::string> messageIds;
    for (const platform::SystemLogEvent& event : platform::kSystemLogEvents) {
        // insert() reports false in `second` for a value already in the set, which is how a
        // duplicate outcome or id shows.
        EXPECT_TRUE(outcomes.insert(event.outcome).second) << event.outcome;
        EXPECT_TRUE(eventIds.insert(event.eventId).second) << event.eventId;
        EXPECT_TRUE(messageIds.insert(event.messageId).second) << event.messageId;
        EXPECT_TRUE(std::regex_match(event.messageId, std::regex("[0-9a-f]{32}")))
            << event.messageId;
        // Every insert names a field: a number past them would show as is.
        const std::string message = event.message;
        // The digits are taken greedily, so "%10" counts as insert 10 and not as insert 1 followed
        // by a zero.
        const std::regex insert("%([0-9]+)");
        for (std::sregex_iterator it(message.begin(), message.end(), insert), end; it != end;
             ++it) {
            const unsigned long number = std::stoul((*it)[1]);
            EXPECT_TRUE(number >= 1 && number <= platform::kSystemLogFieldCount) << message;
        }
    }
    // The loop above sees just what the table holds; this one starts from the recorder's outcomes
    // and finds one that has no event.
    for (const char* outcome : {kOutcomeUpdated, kOutcomeRefused, kOutcomeFailed, kOutcomeCancelled,
                                kOutcomeInterrupted}) {
        EXPECT_NE(platform::SystemLogEventFor(outcome), nullptr) << outcome;
    }
    // Insert %n stands for the field at index n - 1, so the enumerator's value, the table index
    // and the insert number have to move together when a field is added.
    for (std::size_t i = 0; i < platform::kSystemLogFieldCount; ++i) {
        EXPECT_EQ(static_cast<std::size_t>(platform::kSystemLogFields[i].field), i)
            << platform::kSystemLogFields[i].journalName << " is not in its insert's place";
    }
}

// Reading a single digit after the percent sign would turn "%10" into "P0" and "%11" into "P1".
// The last percent sign has no number after it and has to stay in the text.
TEST(SystemLogTable, MessageFillsEveryInsertIncludingTwoDigitOnes) {
    platform::SystemLogEntry entry;
    // The entry keeps a pointer to this event, so the event has to live until the message is made.
    const platform::SystemLogEvent ten{"x", 1, platform::LogLevel::kInformation, "", "%1/%10/%11%"};
    entry.event = &ten;
    entry[platform::LogField::kPrinter] = "P";
    entry[platform::LogField::kSignatureKeyId] = "K";
    entry[platform::LogField::kFirmwareFile] = "F";
    EXPECT_EQ(platform::SystemLogMessage(entry), "P/K/F%");
}

// The message table the Windows build compiles has the table's ids and
// texts, in its order.
TEST(SystemLogTable, TheWindowsMessageTableIsTheTable) {
    const std::string mc = ReadSource("platform/win32/tessivon_events.mc");
    ASSERT_FALSE(mc.empty());
    std::map<unsigned, std::string> written;
    // Matches one whole entry: the fixed header lines, a text of a single line and the closing
    // line with a lone dot. An entry of another shape is not matched, and its id is then absent
    // from `written`.
    const std::regex message(
        R"(MessageId=([0-9]+)\nSeverity=Success\nFacility=Updater\nSymbolicName=\w+\nLanguage=English\n([^\n]*)\n\.\n)");
    for (std::sregex_iterator it(mc.begin(), mc.end(), message), end; it != end; ++it) {
        written[std::stoul((*it)[1])] = (*it)[2];
    }
    std::map<unsigned, std::string> table;
    for (const platform::SystemLogEvent& event : platform::kSystemLogEvents) {
        table[event.eventId] = event.message;
    }
    // Both maps are keyed by event id, so an id found on one side alone or a text that differs
    // breaks the equality.
    EXPECT_EQ(written, table);
}

// docs/system-log.md and the manual page list the events and fields as the
// table has them.
TEST(SystemLogTable, TheDocumentationGivesExactlyTheTable) {
    const std::string doc = ReadSource("docs/system-log.md");
    std::vector<std::string> events;
    // The match begins with the line break before the row and stops at the last bar. That leaves
    // the row's own line break for the next match; taking it here would skip every second row.
    const std::regex eventRow(R"(\n\| `([a-z]+)` \| ([0-9]+) \| ([a-z]+) \| `([0-9a-f]+)` \|)");
    const std::string eventSection = Section(doc, "## Events", "## ");
    for (std::sregex_iterator it(eventSection.begin(), eventSection.end(), eventRow), end;
         it != end; ++it) {
        // The cells are joined by spaces into the form built from the table below, such as "failed
        // 3 error 0a1b".
        events.push_back((*it)[1].str() + " " + (*it)[2].str() + " " + (*it)[3].str() + " " +
                         (*it)[4].str());
    }
    std::vector<std::string> expectedEvents;
    for (const platform::SystemLogEvent& event : platform::kSystemLogEvents) {
        expectedEvents.push_back(std::string(event.outcome) + " " + std::to_string(event.eventId) +
                                 " " + LevelWord(event.level) + " " + event.messageId);
    }
    // Comparing vectors makes the order count, as well as a missing, extra or repeated row.
    EXPECT_EQ(events, expectedEvents);

    std::vector<std::string> fields;
    const std::string fieldSection = Section(doc, "## Fields", "## ");
    // The meaning is free text and may contain bars: the greedy group runs to the last " |" of the
    // line, and the dot does not cross a line break.
    const std::regex fieldRow(R"(\n\| %([0-9]+) \| `([A-Z_]+)` \| (.*) \|)");
    for (std::sregex_iterator it(fieldSection.begin(), fieldSection.end(), fieldRow), end;
         it != end; ++it) {
        fields.push_back((*it)[1].str() + " " + (*it)[2].str() + " " + (*it)[3].str());
    }
    std::vector<std::string> expectedFields;
    for (std::size_t i = 0; i < platform::kSystemLogFieldCount; ++i) {
        // Inserts count from one, the table from zero: index 0 is documented as %1.
        expectedFields.push_back(std::to_string(i + 1) + " " +
                                 platform::kSystemLogFields[i].journalName + " " +
                                 platform::kSystemLogFields[i].meaning);
    }
    EXPECT_EQ(fields, expectedFields);

    // The section ends where the next line opens with a bracket, which is how the next heading of
    // this file begins.
    const std::string manual =
        Section(ReadSource("packaging/linux/tessivon-updater.h2m"), "[SYSTEM LOG]", "[");
    ASSERT_FALSE(manual.empty()) << "the manual page has no section on the system log";
    for (const platform::SystemLogEvent& event : platform::kSystemLogEvents) {
        EXPECT_NE(manual.find(event.messageId), std::string::npos) << event.outcome;
    }
    for (const platform::SystemLogField& field : platform::kSystemLogFields) {
        // The line break after the name makes it match to its end; otherwise a longer name with
        // the same beginning would pass for it.
        EXPECT_NE(manual.find(std::string(".B ") + field.journalName + "\n"), std::string::npos)
            << field.journalName;
    }
}

// A history that cannot be written still leaves the attempt in the log, and
// the log changes nothing of what the history records.
TEST(SystemLogRecorder, LogsEveryLineWhetherOrNotTheHistoryTookIt) {
    // The history's folder does not exist, so Record() has to report false, and still exactly one
    // entry with the attempt's fields has to reach the log.
    platform::sim::SimSystem system;
    platform::sim::VirtualClock clock;
    platform::sim::RecordingSystemLog log;
    platform::portable::StdFileSystem files(true);  // no data folder: no history
    system.commonAppData = u"/nonexistent-tessivon-folder";
    HistoryRecorder recorder(files, system, clock, &log, nullptr);
    HistoryEntry entry;
    entry.printerName = "Card Printer 1";
    entry.serial = "SIM0001";
    entry.outcome = kOutcomeFailed;
    entry.reasonCode = "not-confirmed";
    entry.bytesSent = 4096;
    entry.signatureKeyId = "E3A1B2C3D4E5F607";
    EXPECT_FALSE(recorder.Record(entry));
    const std::vector<platform::SystemLogEntry> logged = log.Entries();
    // Fatal on purpose of the lines below, which read the first entry and would go out of bounds
    // on an empty list.
    ASSERT_EQ(logged.size(), 1u);
    // Compares addresses: the logged entry has to point at the table's own event, not at a copy
    // with the same content.
    EXPECT_EQ(logged[0].event, platform::SystemLogEventFor(kOutcomeFailed));
    // The log's fields are text, so the number 4096 arrives as its decimal digits.
    EXPECT_EQ(logged[0][platform::LogField::kBytesSent], "4096");
    EXPECT_EQ(logged[0][platform::LogField::kSignatureKeyId], "E3A1B2C3D4E5F607");
    EXPECT_EQ(logged[0][platform::LogField::kSerial], "SIM0001");
}

}  // namespace
