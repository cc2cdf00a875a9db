// The update history: its lines, a history cut by a crash, and appenders
// that write at the same time.
#include "update/history.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "tests/support/program_fixture.h"

namespace {

using namespace testing_support;

// Checks that history entries come back unchanged from their JSON line, that damaged lines are
// dropped without taking their neighbours along, and that the history file copes with locks,
// over-long lines, cut ends and several writers. The line tests work on strings alone, through
// HistoryLine and the parse functions. The file tests go through HistoryFile in the fixture's data
// folder and plant faults by path. Sample gives both kinds their starting entry; it leaves the
// reason and the signature fields unset, so that a test adds just what it is about.
HistoryEntry Sample(const std::string& printer) {
    HistoryEntry entry;
    entry.time = "2026-12-17T10:00:00Z";
    entry.printerName = printer;
    entry.serial = "SIM0001";
    entry.versionBefore = "E1.05";
    entry.versionOffered = "E2.10";
    entry.firmwareFile = "fw.bin";
    entry.firmwareSize = 3000;
    entry.byteSum = -7;
    entry.bytesSent = 3000;
    entry.outcome = kOutcomeUpdated;
    entry.durationMs = 20700;
    entry.verifiedVersion = "E2.10";
    return entry;
}

TEST(HistoryLineTest, OneLineOfJsonThatReadsBack) {
    // The two bytes are one UTF-8 character, so the round trip covers a name outside ASCII as
    // well.
    HistoryEntry refused = Sample("Drucker \xC3\xBC");
    refused.outcome = kOutcomeRefused;
    refused.reason = "this firmware is for another printer family";
    refused.verifiedVersion.reset();
    refused.signature = kSignatureUntrusted;
    refused.signatureKeyId = "3C1AE84B0E3F9A21";
    refused.reasonCode = "signature-untrusted";
    HistoryEntry signedUpdate = Sample("Card Printer 2");
    signedUpdate.signature = kSignatureVerified;
    signedUpdate.signatureKeyId = "59712F9556A95043";
    signedUpdate.trustedComment = "E2.10 for the E family";
    for (const HistoryEntry& entry : {Sample("Card Printer 1"), refused, signedUpdate}) {
        const std::string line = HistoryLine(entry);
        // find gives the first line end, so finding it at the last position proves that there is
        // exactly one and that no field broke the line in two.
        ASSERT_EQ(line.find('\n'), line.size() - 1);
        const std::vector<HistoryEntry> back = ParseHistory(line);
        ASSERT_EQ(back.size(), 1u);
        EXPECT_TRUE(back[0] == entry) << line;
    }
    // An unset verified version is still written, as null, unlike the fields checked below, which
    // are left out altogether.
    EXPECT_NE(HistoryLine(refused).find("\"verified_version\":null"), std::string::npos);
    // Without trust in firmware a line has the fields it always had.
    for (const char* later : {"signature", "trusted_comment", "reason_code"}) {
        // The search is for the bare word, so a longer field name that contains it would fail the
        // check too.
        EXPECT_EQ(HistoryLine(Sample("A")).find(later), std::string::npos) << later;
    }
}

TEST(HistoryLineTest, LinesThatAreNotWholeEntriesAreSkipped) {
    const std::string good = HistoryLine(Sample("A"));
    const std::string cases[] = {
        good.substr(0, good.size() / 2),  // cut by a crash: no line end
        "not json\n",                     // something else wrote here
        "{\"time\":\"x\"}\n",             // an object, but not an entry
        "[1,2]\n",                        //
        "{\"time\":1" + good.substr(9),   // a field of the wrong type
    };
    for (const std::string& bad : cases) {
        SCOPED_TRACE(bad);
        // A good line follows only where the bad one brought its own line end. Behind a cut line
        // it would be glued to the fragment and lost with it.
        const std::vector<HistoryEntry> read =
            ParseHistory(good + bad + (bad.back() == '\n' ? good : ""));
        // Two entries prove that reading goes on behind the bad line; for the cut line, the entry
        // in front of it must still be there.
        EXPECT_EQ(read.size(), bad.back() == '\n' ? 2u : 1u);
    }
}

TEST(HistoryLineTest, FieldsOfAnotherTypeOrRangeSkipTheLine) {
    const std::string good = HistoryLine(Sample("A"));
    // Each case replaces one field's value in a good line.
    struct Case {
        const char* field;
        const char* value;
        bool kept;
    };
    // The accepted ranges are those of a signed 32-bit byte sum and an unsigned 64-bit size: the
    // last value inside is kept, the next one outside drops the whole line instead of wrapping.
    // 1e3 is a whole number, but JSON parsers read it as floating point, so it is refused. A null
    // is accepted for verified_version, but a reason_code must be a string or be absent.
    const Case cases[] = {
        {"byte_sum", "-2147483648", true},
        {"byte_sum", "2147483647", true},
        {"byte_sum", "2147483648", false},
        {"byte_sum", "-2147483649", false},
        {"byte_sum", "1e3", false},
        {"byte_sum", "\"7\"", false},
        {"firmware_size", "-1", false},
        {"firmware_size", "18446744073709551615", true},
        {"firmware_size", "18446744073709551616", false},
        {"bytes_sent", "2.5", false},
        {"duration_ms", "null", false},
        {"verified_version", "5", false},
        {"verified_version", "null", true},
        {"printer", "[]", false},
        {"signature", "\"verified\"", true},
        {"trusted_comment", "5", false},
        {"reason_code", "null", false},
    };
    for (const Case& c : cases) {
        nlohmann::json line = nlohmann::json::parse(good);
        // The old field has to go first, or the line would hold the key twice. Erasing a key that
        // is absent, such as signature here, does nothing.
        line.erase(c.field);
        std::string text = line.dump();
        // The value goes in as raw text right behind the opening brace, giving for example
        // {"byte_sum":2147483648,... Setting it through the JSON object would turn it into a C++
        // number first, and 18446744073709551616 fits no integer type there.
        text.insert(1, "\"" + std::string(c.field) + "\":" + c.value + ",");
        SCOPED_TRACE(text);
        const std::optional<HistoryEntry> entry = ParseHistoryLine(text);
        EXPECT_EQ(entry.has_value(), c.kept);
        // Being kept is not enough at the ends of the range: the number must also read back as the
        // same digits, neither clipped nor wrapped.
        if (entry && std::string(c.field) == "byte_sum") {
            EXPECT_EQ(std::to_string(entry->byteSum), c.value);
        }
    }
}

class HistoryFileTest : public ProgramTest {
protected:
    platform::sim::FaultyFileSystem::Faults Locked(int appends) {
        platform::sim::FaultyFileSystem::Faults faults;
        faults.appendsLocked = appends;
        return faults;
    }
    // Faults are looked up by the path the program itself uses, hence the backslashes, while the
    // tests reach the same file through DataFolder().
    WString HistoryPath() { return *system.commonAppData + u"\\Tessivon Updater\\history.jsonl"; }
};

TEST_F(HistoryFileTest, ALockedHistoryIsWaitedForBrieflyAndOnlyWithAClock) {
    HistoryFile history(files, system);
    struct Case {
        int lockedAppends;
        bool withClock;
        bool appended;
        std::vector<std::uint32_t> waits;
    };
    const std::uint32_t wait = HistoryFile::kLockedRetryWaitMs;
    // Two locked appends cost two waits before the entry goes in. With -1 the lock outlasts all
    // the retries, so the append gives up after kLockedRetries waits. Without a clock a single
    // lock is enough to fail, and at once.
    const Case cases[] = {
        {2, true, true, {wait, wait}},
        {-1, true, false, std::vector<std::uint32_t>(HistoryFile::kLockedRetries, wait)},
        {1, false, false, {}},  // a stop does not wait
    };
    for (const Case& c : cases) {
        files.SetFaults(HistoryPath(), Locked(c.lockedAppends));
        // The clock collects sleeps across cases, so it is emptied to make the comparison below
        // cover this append alone.
        clock.ClearSleeps();
        EXPECT_EQ(history.Append(Sample("P"), c.withClock ? &clock : nullptr), c.appended);
        EXPECT_EQ(Sleeps(), c.waits);
    }
    files.SetFaults(HistoryPath(), {});
    // Of the three cases only the first appended, so a single entry shows that the two failed
    // appends left nothing behind.
    EXPECT_EQ(history.Read().size(), 1u);
}

TEST_F(HistoryFileTest, LinesOverTheLimitAreSkippedWithoutBeingHeld) {
    // Enough entries that lines cross the reader's blocks.
    HistoryEntry shortEntry = Sample("short");
    shortEntry.reason = std::string(1000, 'r');
    const std::string line = HistoryLine(shortEntry);
    HistoryEntry longEntry = shortEntry;
    longEntry.reason += "r";  // one byte over the limit
    std::string text;
    for (int i = 0; i < 100; ++i) {
        text += line;
        // The over-long line stands between good ones, after the 51st, so the reader has to find
        // the next line start again after skipping it.
        if (i == 50) text += HistoryLine(longEntry);
    }
    // This tail has no line end and is ten times as long as a permitted line, so the end of the
    // file comes while the reader is still skipping.
    text += std::string(10 * line.size(), 'x');  // a huge cut line at the end
    WriteFile(DataFolder() / "history.jsonl", text);
    HistoryFile history(files, system);
    int seen = 0;
    EXPECT_TRUE(history.ForEach(
        [&seen](const HistoryEntry& entry) {
            EXPECT_EQ(entry.printerName, "short");
            ++seen;
        },
        line.size() - 1));  // without its line end
    // All the short lines arrive, those right at the limit included, and neither the long line nor
    // the tail adds to the count.
    EXPECT_EQ(seen, 100);
}

TEST_F(HistoryFileTest, AppendsInTheDataFolderAndReadsPastACutLine) {
    HistoryFile history(files, system);
    EXPECT_TRUE(history.Read().empty()) << "no history yet";
    ASSERT_TRUE(history.Append(Sample("Card Printer 1")));
    ASSERT_TRUE(history.Append(Sample("Card Printer 2")));
    std::string text = *ReadFile(DataFolder() / "history.jsonl");
    // A crash in the middle of the next append.
    WriteFile(DataFolder() / "history.jsonl", text + "{\"time\":\"2026-12-1");
    const std::vector<HistoryEntry> read = history.Read();
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[1].printerName, "Card Printer 2");
    // The next append does not become the cut line's end.
    ASSERT_TRUE(history.Append(Sample("Card Printer 3")));
    // Had the append simply written behind the fragment, both would form one broken line and the
    // new entry would be lost, leaving two entries instead of three.
    const std::vector<HistoryEntry> after = history.Read();
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[2].printerName, "Card Printer 3");

    platform::sim::FaultyFileSystem::Faults faults;
    faults.appendFails = true;
    files.SetFaults(*system.commonAppData + u"\\Tessivon Updater\\history.jsonl", faults);
    EXPECT_FALSE(history.Append(Sample("Card Printer 4")));
}

#if !defined(_WIN32)
// The standard file system locks on POSIX only; on Windows the program's own
// file system does (tested with the Win32 back end).
TEST_F(HistoryFileTest, UpdatersAppendingAtOnceNeverMixTheirLines) {
    // The check at the end reads the updater's number from the last character of the printer name,
    // so this must stay at ten or below.
    constexpr int kUpdaters = 4;
    constexpr int kEntriesEach = 50;
    std::vector<std::thread> updaters;
    for (int u = 0; u < kUpdaters; ++u) {
        // u is captured by value because the loop goes on changing it while the threads run.
        updaters.emplace_back([this, u] {
            // Each updater its own file system, as separate programs have.
            platform::portable::StdFileSystem own(true);
            HistoryFile history(own, system);
            HistoryEntry entry = Sample("Printer " + std::to_string(u));
            // Each updater fills its lines with a letter of its own, so a piece of another's line
            // shows up as a wrong letter or as a line that does not parse.
            entry.reason = std::string(3000, static_cast<char>('a' + u));  // long lines
            // The others' lock is not waited for: tried again until free.
            for (int i = 0; i < kEntriesEach; ++i) {
                // The bound turns a lock that is never released into a failed test instead of one
                // that hangs.
                int tries = 0;
                while (!history.Append(entry) && ++tries < 1000000) std::this_thread::yield();
                EXPECT_LT(tries, 1000000);
            }
        });
    }
    // The count below is complete only once every updater has finished.
    for (std::thread& updater : updaters) updater.join();
    const std::vector<HistoryEntry> read = HistoryFile(files, system).Read();
    ASSERT_EQ(read.size(), static_cast<std::size_t>(kUpdaters * kEntriesEach));
    for (const HistoryEntry& entry : read) {
        // "Printer 3" gives 3, so its reason must be the letter d throughout.
        const int u = entry.printerName.back() - '0';
        EXPECT_EQ(entry.reason, std::string(3000, static_cast<char>('a' + u)));
    }
}
#endif

}  // namespace
