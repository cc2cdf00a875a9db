// The update attempt on its own, against one simulated printer: the order
// of its steps, where it ends, and that what it returns is the history line
// it wrote, in either wording.
#include "update/update_attempt.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "link/printer_link.h"
#include "protocol/message_protocol.h"
#include "tests/support/attempt_fixture.h"
#include "update/history.h"

namespace {

using namespace testing_support;
using platform::sim::PrinterFault;
using platform::sim::SimPrinter;

const std::string kFirmware = std::string("\x01\x80\xFF", 3) + std::string(2500, 'f');

// The driver's side: records what it heard and answers as told.
struct Party : IAttemptProgress, IAttemptQuestions {
    void Summed(const AttemptFigures& figures) override { summed.push_back(figures.firmwareSize); }
    void Transfer(platform::ProgressPhase, std::uint64_t, std::uint64_t) override {}
    void Restarted() override { ++restarts; }
    void FileCloseFailed() override {}
    bool MaySend(const AttemptFigures&) override {
        ++questions;
        return answer;
    }

    std::vector<std::uint64_t> summed;
    int restarts = 0;
    int questions = 0;
    bool answer = true;
};

class UpdateAttemptTest : public AttemptFixture<ProgramTest, Party> {
protected:
    UpdateAttemptTest() { WriteFirmware("fw.bin", kFirmware); }
};

TEST_F(UpdateAttemptTest, FirstUnmetPreconditionEndsItBeforeTheFileIsLookedAt) {
    // A missing file would end it as kFileNotOpened, were the file looked at.
    request.firmwareFile = W("none.bin");
    bool laterChecked = false;
    request.preconditions = {
        {Requirement::kVersionReported, [] { return std::optional<std::string>(); }},
        {Requirement::kSameFamily, [] { return std::optional<std::string>("not this family"); }},
        {Requirement::kVersionReported, [&laterChecked] {
             laterChecked = true;
             return std::optional<std::string>();
         }}};

    const AttemptResult result = Run();
    EXPECT_EQ(result.end, AttemptEnd::kUnmet);
    EXPECT_EQ(result.unmet, Requirement::kSameFamily);
    EXPECT_FALSE(laterChecked);
    EXPECT_TRUE(party.summed.empty());
    EXPECT_EQ(party.questions, 0);
    EXPECT_EQ(printer.Received().find("FRM"), std::string::npos);
    const std::vector<HistoryEntry> lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].outcome, kOutcomeRefused);
    EXPECT_EQ(lines[0].reason, "not this family");
    EXPECT_EQ(lines[0].printerName, "Card Printer 1");
}

// A firmware file that does not open, or breaks off while it is summed,
// is recorded with the system's reason.
TEST_F(UpdateAttemptTest, AFileThatCannotBeReadIsRecordedWithTheSystemsReason) {
    struct Case {
        const char* name;
        platform::sim::FaultyFileSystem::Faults faults;
        AttemptEnd end;
        std::string reason;
    };
    platform::sim::FaultyFileSystem::Faults denied;
    denied.openFails = platform::ErrorKind::kDenied;
    platform::sim::FaultyFileSystem::Faults cut;
    cut.readFailsAfter = 100;
    const Case cases[] = {
        {"denied", denied, AttemptEnd::kFileNotOpened,
         "cannot open the firmware file \"fw.bin\": Permission denied"},
        {"cut", cut, AttemptEnd::kFileUnreadable,
         "cannot read the firmware file \"fw.bin\" whole: injected read failure"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        files.SetFaults(W("fw.bin"), c.faults);
        const AttemptResult result = Run();
        EXPECT_EQ(result.end, c.end);
        EXPECT_EQ(result.recorded.reason, c.reason);
        EXPECT_EQ(result.recorded.outcome, kOutcomeRefused);
    }
    EXPECT_EQ(printer.Received().find("FRM"), std::string::npos) << "nothing was sent";
}

struct EndCase {
    const char* name;
    PrinterFault fault;
    const char* firmware;  // nullptr: the usual one
    bool answer;
    AttemptEnd end;
    const char* outcome;
    const char* reasonCode;
    const char* causeCode;    // "" where the reason code says it all
    const char* reasonStart;  // the reason begins so (the whole of it for most)
    const char* alsoSaid;     // and says this too (the cause below, both sums)
    bool sentWhole;
    bool carriesError;  // the result carries the failure below it
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class AttemptEndTest : public UpdateAttemptTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(AttemptEndTest, ResultIsTheLineWritten) {
    const EndCase& c = GetParam();
    printer.Printer().fault = c.fault;
    if (c.firmware != nullptr) WriteFirmware("fw.bin", c.firmware);
    party.answer = c.answer;

    const AttemptResult result = Run();
    EXPECT_EQ(result.end, c.end);
    const std::vector<HistoryEntry> lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(result.recorded, lines[0]);
    EXPECT_EQ(lines[0].outcome, c.outcome);
    EXPECT_EQ(lines[0].reasonCode, c.reasonCode);
    EXPECT_EQ(lines[0].causeCode, c.causeCode);
    EXPECT_EQ(lines[0].reason.rfind(c.reasonStart, 0), 0u) << lines[0].reason;
    EXPECT_NE(lines[0].reason.find(c.alsoSaid), std::string::npos) << lines[0].reason;
    EXPECT_EQ(result.error.has_value(), c.carriesError);
    EXPECT_EQ(result.Figures().bytesSent == kFirmware.size(), c.sentWhole);
    EXPECT_EQ(printer.UpgradeOrdered(), result.Updated());
    EXPECT_EQ(party.restarts, result.Updated() ? 1 : 0);
    if (c.firmware == nullptr) {
        EXPECT_EQ(party.summed, std::vector<std::uint64_t>{kFirmware.size()});
        EXPECT_EQ(party.questions, 1);
        EXPECT_EQ(result.Figures().firmwareSize, kFirmware.size());
    }
}

// The file's byte sum, and the simulator's wrong one (one more).
constexpr char kFirmwareSum[] = "255384";
constexpr char kWrongSum[] = "255385";

// Each of the printer's refusals is its own ending, code and words; a
// printer pulled out mid-transfer names the link's reason.
INSTANTIATE_TEST_SUITE_P(
    Cases, AttemptEndTest,
    ::testing::Values(
        EndCase{"Updated", PrinterFault::kNone, nullptr, true, AttemptEnd::kUpdated,
                kOutcomeUpdated, "updated", "", "", "", true, false},
        EndCase{"ChecksumMismatch", PrinterFault::kWrongChecksum, nullptr, true,
                AttemptEnd::kChecksumMismatch, kOutcomeFailed, "not-confirmed", "checksum-mismatch",
                "the printer reported the checksum ", kFirmwareSum, true, false},
        EndCase{"ChecksumMissing", PrinterFault::kNoChecksum, nullptr, true,
                AttemptEnd::kChecksumMissing, kOutcomeFailed, "not-confirmed", "checksum-missing",
                "the printer did not answer the transfer with its checksum: reading the checksum",
                "; the printer was not upgraded", true, true},
        EndCase{"UpgradeUnsent", PrinterFault::kUpgFails, nullptr, true, AttemptEnd::kUpgradeUnsent,
                kOutcomeFailed, "not-confirmed", "upgrade-unsent",
                "the printer confirmed the checksum, but the upgrade command could not be "
                "written: sending UPG: ",
                "; the printer was not upgraded", true, true},
        EndCase{"BrokeOff", PrinterFault::kDisconnect, nullptr, true, AttemptEnd::kBrokeOff,
                kOutcomeFailed, "transfer-broke-off", "", "the transfer broke off after ",
                "sending the firmware: writing to the printer", false, true},
        EndCase{"Declined", PrinterFault::kNone, nullptr, false, AttemptEnd::kDeclined,
                kOutcomeCancelled, "declined", "", "cancelled: nothing was sent", "", false, false},
        EndCase{"Empty", PrinterFault::kNone, "", true, AttemptEnd::kFileEmpty, kOutcomeRefused,
                "firmware-empty", "", "the firmware file \"fw.bin\" is empty", "", false, false}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return info.param.name; });

TEST_F(UpdateAttemptTest, AnotherChecksumShowsBothSums) {
    printer.Printer().fault = PrinterFault::kWrongChecksum;
    const AttemptResult result = Run();
    EXPECT_EQ(result.recorded.reason, std::string("the printer reported the checksum ") +
                                          kWrongSum + ", but the firmware's byte sum is " +
                                          kFirmwareSum + "; the printer was not upgraded");
}

// One row per ending, each with the outcome and code its place implies.
TEST(AttemptEndingsTest, EveryEndingHasOneRowOfItsOwn) {
    for (int i = 0; i <= static_cast<int>(AttemptEnd::kUpdated); ++i) {
        const auto end = static_cast<AttemptEnd>(i);
        const AttemptEnding& row = EndingOf(end);
        EXPECT_EQ(row.end, end) << i;
        EXPECT_NE(row.outcome, nullptr) << i;
        if (end != AttemptEnd::kUnmet) {
            EXPECT_NE(row.reasonCode, nullptr) << i;
        }
        if (row.step == AttemptStep::kSending) {
            EXPECT_NE(row.consequence, nullptr)
                << i << ": a failed transfer says the printer kept its firmware";
        }
    }
}

}  // namespace
