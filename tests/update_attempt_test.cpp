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
// is recorded with the system's reason in the detailed wording (what
// `update --all` tells of each printer), and without it in the brief one.
TEST_F(UpdateAttemptTest, AFileThatCannotBeReadIsRecordedWithTheSystemsReason) {
    struct Case {
        const char* name;
        platform::sim::FaultyFileSystem::Faults faults;
        ReasonWording wording;
        AttemptEnd end;
        std::string reason;
    };
    platform::sim::FaultyFileSystem::Faults denied;
    denied.openFails = platform::ErrorKind::kDenied;
    platform::sim::FaultyFileSystem::Faults cut;
    cut.readFailsAfter = 100;
    const Case cases[] = {
        {"denied", denied, ReasonWording::kDetailed, AttemptEnd::kFileNotOpened,
         "cannot open the firmware file \"fw.bin\": Permission denied"},
        {"denied, brief", denied, ReasonWording::kBrief, AttemptEnd::kFileNotOpened,
         "cannot open the firmware file"},
        {"cut", cut, ReasonWording::kDetailed, AttemptEnd::kFileUnreadable,
         "cannot read the firmware file \"fw.bin\" whole: injected read failure"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        files.SetFaults(W("fw.bin"), c.faults);
        request.wording = c.wording;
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
    ReasonWording wording;
    AttemptEnd end;
    const char* outcome;
    const char* reasonStart;  // the reason begins so (the whole of it for most)
    bool sentWhole;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class AttemptEndTest : public UpdateAttemptTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(AttemptEndTest, ResultIsTheLineWritten) {
    const EndCase& c = GetParam();
    printer.Printer().fault = c.fault;
    if (c.firmware != nullptr) WriteFirmware("fw.bin", c.firmware);
    party.answer = c.answer;
    request.wording = c.wording;

    const AttemptResult result = Run();
    EXPECT_EQ(result.end, c.end);
    const std::vector<HistoryEntry> lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(result.recorded, lines[0]);
    EXPECT_EQ(lines[0].outcome, c.outcome);
    EXPECT_EQ(lines[0].reason.rfind(c.reasonStart, 0), 0u) << lines[0].reason;
    EXPECT_EQ(result.Figures().bytesSent == kFirmware.size(), c.sentWhole);
    EXPECT_EQ(printer.UpgradeOrdered(), result.Updated());
    EXPECT_EQ(party.restarts, result.Updated() ? 1 : 0);
    if (c.firmware == nullptr) {
        EXPECT_EQ(party.summed, std::vector<std::uint64_t>{kFirmware.size()});
        EXPECT_EQ(party.questions, 1);
        EXPECT_EQ(result.Figures().firmwareSize, kFirmware.size());
    }
}

constexpr char kNotConfirmedBrief[] =
    "the printer did not confirm the firmware's checksum (or the upgrade command could not be "
    "sent)";

INSTANTIATE_TEST_SUITE_P(
    Cases, AttemptEndTest,
    ::testing::Values(
        EndCase{"Updated", PrinterFault::kNone, nullptr, true, ReasonWording::kDetailed,
                AttemptEnd::kUpdated, kOutcomeUpdated, "", true},
        EndCase{"NotConfirmedBrief", PrinterFault::kWrongChecksum, nullptr, true,
                ReasonWording::kBrief, AttemptEnd::kNotConfirmed, kOutcomeFailed,
                kNotConfirmedBrief, true},
        EndCase{"NotConfirmedDetailed", PrinterFault::kWrongChecksum, nullptr, true,
                ReasonWording::kDetailed, AttemptEnd::kNotConfirmed, kOutcomeFailed,
                "the printer did not confirm the firmware's checksum (or the upgrade command "
                "could not be sent); the printer was not upgraded",
                true},
        // The brief wording does not tell a cut transfer from a wrong sum.
        EndCase{"BrokeOffBrief", PrinterFault::kDisconnect, nullptr, true, ReasonWording::kBrief,
                AttemptEnd::kBrokeOff, kOutcomeFailed, kNotConfirmedBrief, false},
        EndCase{"BrokeOffDetailed", PrinterFault::kDisconnect, nullptr, true,
                ReasonWording::kDetailed, AttemptEnd::kBrokeOff, kOutcomeFailed,
                "the transfer broke off after ", false},
        EndCase{"Declined", PrinterFault::kNone, nullptr, false, ReasonWording::kDetailed,
                AttemptEnd::kDeclined, kOutcomeCancelled, "cancelled: nothing was sent", false},
        EndCase{"EmptyBrief", PrinterFault::kNone, "", true, ReasonWording::kBrief,
                AttemptEnd::kFileEmpty, kOutcomeRefused, "cannot read the firmware file whole",
                false},
        EndCase{"EmptyDetailed", PrinterFault::kNone, "", true, ReasonWording::kDetailed,
                AttemptEnd::kFileEmpty, kOutcomeRefused, "the firmware file \"fw.bin\" is empty",
                false}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return info.param.name; });

}  // namespace
