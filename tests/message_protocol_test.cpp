// The printer's message protocol: frames, answers, family, transfer, connect.
#include "protocol/message_protocol.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "app/update_dialog.h"
#include "app/update_session.h"
#include "platform/forwarding_printers.h"
#include "tests/support/frames.h"
#include "tests/support/program_fixture.h"

namespace {

using namespace testing_support;

// Each test plugs simulated printers in, drives a real UpdateSession over them, and then compares
// the bytes the printer received and the sleeps the clock noted. The printer and any raw answer or
// fault that should affect the connection must be set before connecting, because the version
// request goes out and the family is settled during Connect.
class MessageProtocolTest : public ProgramTest {
protected:
    // Opens the link to the hand-off's printer and detects its family.
    std::optional<int> ConnectToHandOffPrinter() {
        // The name has to match the one given to AddPrinter, since the session looks for the
        // printer the hand-off names.
        WriteHandOffFor("Card Printer 1");
        // RunStep yields nothing when the step ran to its end and an exit code when the step ended
        // the program, so callers compare with std::nullopt for success.
        return RunStep([](UpdateSession& session) {
            session.ReadHandOff();
            session.Connect();
        });
    }
    // A connected printer of the version given, family detected.
    platform::sim::SimPrinter& Connect(const std::string& version = "E1.05") {
        // The printer is added before the session connects; with none there, Connect would put up
        // its Retry/Cancel prompt instead.
        platform::sim::SimPrinter& printer = AddPrinter("Card Printer 1", "S1", version);
        EXPECT_EQ(ConnectToHandOffPrinter(), std::nullopt);
        EXPECT_TRUE(Session().Link().IsOpen());
        return printer;
    }
    MessageProtocol& Protocol() { return Session().Protocol(); }
    // What the printer received after the connection's version request.
    std::string Sent(const platform::sim::SimPrinter& printer) const {
        // The version request is 24 bytes, so a printer that got nothing more yields an empty
        // string. Call it only after a connection: substr throws when fewer than 24 bytes were
        // received.
        return printer.Received().substr(24);
    }
    // A firmware file opened as the Update command opens it.
    std::unique_ptr<platform::IInputFile> Firmware(const std::string& bytes) {
        WriteFirmware("fw.bin", bytes);
        platform::InputFileResult opened =
            files.OpenRead(u"fw.bin", platform::ShareMode::kExclusive);
        // A failed open becomes a null pointer, and its reason is dropped.
        return opened ? std::move(opened).Value() : nullptr;
    }
};

// Pins the 24-byte request that Sent() cuts off, so a change of its length shows here first.
TEST_F(MessageProtocolTest, ConnectAsksForTheVersionWithSlowPolling) {
    platform::sim::SimPrinter& printer = Connect("E1.05");
    EXPECT_EQ(printer.Received(), Frame::StatusRequest("VRS"));
    EXPECT_EQ(printer.Received().size(), 24u);
    // The wait is chosen before the answer is known, so even a printer that turns out to be family
    // E is polled at the 100 ms of family V.
    EXPECT_EQ(Sleeps(), std::vector<std::uint32_t>{100}) << "family V until a version is read";
    EXPECT_EQ(Protocol().Family(), kFamilyE);
}

TEST_F(MessageProtocolTest, UpgradeCommandBytesAndWait) {
    platform::sim::SimPrinter& printer = Connect();
    // Drops the 100 ms noted while connecting, which leaves just the command's own wait in the
    // list.
    clock.ClearSleeps();
    EXPECT_TRUE(Protocol().SendCommand(kCmdUpgrade).Ok());
    EXPECT_EQ(Sent(printer), Frame::Command("UPG"));
    EXPECT_EQ(Sleeps(), std::vector<std::uint32_t>{200});
    EXPECT_TRUE(printer.UpgradeOrdered());
}

// The refusal has to come before the write and before the wait: no byte reaches the printer and no
// sleep is noted.
TEST_F(MessageProtocolTest, CommandsOutsideTheFamilyAreNotSent) {
    platform::sim::SimPrinter& printer = Connect("V2.01");
    ASSERT_EQ(Protocol().Family(), kFamilyV);
    clock.ClearSleeps();
    EXPECT_TRUE(Protocol().SendCommand(60).Is(tessivon::ErrorKind::kRefused));
    EXPECT_EQ(Protocol().RequestValue(5).GetError().Kind(), tessivon::ErrorKind::kRefused);
    EXPECT_EQ(Sent(printer), "");
    EXPECT_TRUE(Sleeps().empty());
}

TEST_F(MessageProtocolTest, OverLongMessageIsNeverBuilt) {
    platform::sim::SimPrinter& printer = Connect();
    const std::string argument(1010, 'a');
    // 10 + 4 + 3 + 1010 + 3 bytes would not fit the message buffer.
    EXPECT_TRUE(Protocol().SendCommand(31, argument.c_str()).Is(tessivon::ErrorKind::kRefused));
    EXPECT_EQ(Sent(printer), "");
    // A short argument to the same command goes through, which shows that the refusal came from
    // the length, 1030 bytes in all, and that it left the link usable.
    EXPECT_TRUE(Protocol().SendCommand(31, "X").Ok());
    EXPECT_EQ(Sent(printer), Frame::Command("SETX"));
}

struct FamilyCase {
    std::string answer;  // the printer's raw answer to the version request
    std::uint32_t family;
    std::u16string shown;
    // What ShowPrinterValue returns: the first character of the shown text, or 0 when there is
    // none.
    unsigned char first;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FamilyCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const FamilyCase& c, std::ostream* os) { *os << c.answer; }

class FamilyCases : public MessageProtocolTest, public ::testing::WithParamInterface<FamilyCase> {};

TEST_P(FamilyCases, VersionDecidesTheFamily) {
    platform::sim::SimPrinter& printer = AddPrinter("Card Printer 1", "S1");
    // Replaces the whole answer, marker and commas included, and must be set before connecting
    // because the family is read then.
    printer.Printer().rawStatusAnswer = GetParam().answer;
    ConnectToHandOffPrinter();
    EXPECT_EQ(Protocol().Family(), GetParam().family);

    // A dialog reduced to a map from control id to text. The other calls do nothing, since showing
    // a value is judged by the text alone.
    struct View : platform::IDialogView {
        std::map<int, std::u16string> texts;
        std::u16string GetControlText(int id) override { return texts[id]; }
        void SetControlText(int id, const std::u16string& text) override { texts[id] = text; }
        void SetControlFont(int, const std::u16string&, int) override {}
        bool SetPictureFromFile(int, const std::u16string&) override { return false; }
        void SetWindowIcons() override {}
        platform::MbResult MessageBox(const std::u16string&, const std::u16string&,
                                      platform::MbButtons, platform::MbIcon) override {
            return platform::MbResult::kOk;
        }
        void BeginWaitCursor() override {}
        void EndWaitCursor() override {}
        void ShowProgress(platform::ProgressPhase, std::uint64_t, std::uint64_t) override {}
        void EndDialog(int) override {}
    } view;
    // A seed that tells "left alone" from "set to nothing": "VRS," has an empty version and clears
    // the text, while "ABC,DEF," has no version and leaves the seed standing.
    view.texts[1002] = u"untouched";
    EXPECT_EQ(ShowPrinterValue(Protocol(), kCmdVersion, view, 1002), GetParam().first);
    EXPECT_EQ(view.texts[1002], GetParam().shown);
}

// The marker may stand anywhere in the answer and the last value needs no comma: "XVRSQ7," gives
// Q7 and "STA0,VRSU1" gives U1. A lower-case letter is shown in upper case, so "VRSa1.00," becomes
// A1.00.
INSTANTIATE_TEST_SUITE_P(
    Answers, FamilyCases,
    ::testing::Values(FamilyCase{"VRSV2.01,", kFamilyV, u"V2.01", 'V'},
                      FamilyCase{"VRSa1.00,", kFamilyOther, u"A1.00", 'A'},
                      FamilyCase{"VRS,", kFamilyOther, u"", 0},
                      FamilyCase{"XVRSQ7,", kFamilyQ, u"Q7", 'Q'},
                      FamilyCase{"STA0,VRSU1", kFamilyU, u"U1", 'U'},
                      // No version: the family stays, the control is left alone.
                      FamilyCase{"ABC,DEF,", kFamilyV, u"untouched", 0}));

TEST_F(MessageProtocolTest, FindValueCutsTheAnswerAtTheComma) {
    // A writable array, not a literal's pointer, because FindValue ends the value by writing into
    // the answer itself.
    char answer[] = "STA12,ERR7,VRSE1,";
    // The error command's value stands behind STA, not ERR: the result is 12 and not 7, and the
    // answer below that has just ERR7 yields nothing.
    EXPECT_EQ(Protocol().FindValue(kCmdError, answer, sizeof answer - 1), "12");
    EXPECT_EQ(std::strlen(answer), 5u) << "the comma became the value's end";
    char noSta[] = "ERR7,";
    EXPECT_EQ(Protocol().FindValue(kCmdError, noSta, sizeof noSta - 1), std::nullopt);
    char empty[] = "";
    EXPECT_EQ(Protocol().FindValue(kCmdVersion, empty, 0), std::nullopt);
}

TEST_F(MessageProtocolTest, FullAnswerOf1024BytesIsReadWithinItsBuffer) {
    platform::sim::SimPrinter& printer = AddPrinter("Card Printer 1", "S1");
    // 1016 filler bytes and the 8 of "VRSE1.05" make exactly 1024, so the value ends on the last
    // byte read and its terminator needs room beyond the answer.
    std::string answer(1024 - 8, 'x');
    answer += "VRSE1.05";  // no comma: the value runs to the end of the answer
    ASSERT_EQ(answer.size(), 1024u);
    printer.Printer().rawStatusAnswer = answer;
    ConnectToHandOffPrinter();
    EXPECT_EQ(Protocol().Family(), kFamilyE);
    EXPECT_EQ(Protocol().RequestValue(kCmdVersion).Value(), "E1.05");
}

TEST_F(MessageProtocolTest, FirmwareTransferFrameAndChecksum) {
    platform::sim::SimPrinter& printer = Connect();
    clock.ClearSleeps();
    // 3003 bytes, with values above 127 on purpose: 0x80 must count as 128. Summed as signed
    // characters, the bytes would give a negative total instead of 384258.
    const std::string firmware = "\x01\x02\xFF" + std::string(3000, '\x80');
    auto file = Firmware(firmware);
    const FirmwareTransferResult result = Protocol().SendFirmware(*file, file->Length().Value());
    EXPECT_EQ(Sent(printer), Frame::Firmware(firmware));
    ASSERT_TRUE(result.checksumReceived);
    EXPECT_EQ(result.checksum, 1 + 2 + 255 + 3000 * 128);
    EXPECT_EQ(Sleeps(), std::vector<std::uint32_t>{500});
    // The file went out in pieces of 1024 bytes after the header.
    const auto sizes = printer.WriteSizes();
    // The first write is skipped because it is the connection's version request. Then come the
    // 23-byte header, 1024 + 1024 + 955 = 3003 bytes of firmware, and one byte that ends the data.
    EXPECT_EQ(std::vector<std::uint32_t>(sizes.begin() + 1, sizes.end()),
              (std::vector<std::uint32_t>{23, 1024, 1024, 955, 1}));
}

TEST_F(MessageProtocolTest, HeaderOfAMillionBytesHoldsSevenDigits) {
    platform::sim::SimPrinter& printer = Connect();
    auto file = Firmware(std::string(1000000, 'z'));
    Protocol().SendFirmware(*file, file->Length().Value());
    // The length is written in as many digits as it needs: a four-digit length makes a 23-byte
    // header, so seven digits make 26.
    EXPECT_EQ(Sent(printer).substr(0, 26), Frame::FirmwareHeader(1000000));
}

TEST_F(MessageProtocolTest, ExactlyTheLengthGivenIsAnnouncedAndSent) {
    platform::sim::SimPrinter& printer = Connect();
    const std::string firmware(3000, 'k');
    // The file grew past the length its caller summed: the rest stays home.
    auto file = Firmware(firmware + std::string(500, 'x'));
    // The file holds 3500 bytes but 3000 are announced and sent. Sending to the end of the file
    // would put 500 bytes after the announced data.
    EXPECT_TRUE(Protocol().SendFirmware(*file, firmware.size()).checksumReceived);
    EXPECT_EQ(Sent(printer), Frame::Firmware(firmware));

    // A file that ends before that length: the printer is never told the
    // data is complete.
    const std::size_t before = printer.Received().size();
    file = Firmware(firmware.substr(0, 1000));
    EXPECT_FALSE(Protocol().SendFirmware(*file, firmware.size()).checksumReceived);
    // The header still announces 3000, then the 1000 bytes there were, and no end byte. Leaving
    // that byte out is what keeps a cut file from passing as a whole one.
    EXPECT_EQ(printer.Received().substr(before),
              Frame::FirmwareHeader(firmware.size()) + firmware.substr(0, 1000));
}

TEST_F(MessageProtocolTest, EmptyFileIsAnnouncedAsZero) {
    platform::sim::SimPrinter& printer = Connect();
    auto file = Firmware("");
    const FirmwareTransferResult result = Protocol().SendFirmware(*file, file->Length().Value());
    EXPECT_EQ(Sent(printer), Frame::FirmwareHeader(0) + Frame::DataEnd());
    EXPECT_TRUE(result.checksumReceived);
    // A checksum of 0 is a valid result, so checksumReceived has to be asked first and the number
    // not used as a sign of failure.
    EXPECT_EQ(result.checksum, 0);
}

struct ChecksumCase {
    std::string answer;
    bool received;
    // Compared just when received is true; the refused cases carry 0 as a filler.
    std::int32_t value;
};

void PrintTo(const ChecksumCase& c, std::ostream* os) { *os << c.answer; }

class ChecksumCases : public MessageProtocolTest,
                      public ::testing::WithParamInterface<ChecksumCase> {};

TEST_P(ChecksumCases, OnlyAWhole32BitNumberCounts) {
    platform::sim::SimPrinter& printer = Connect();
    printer.Printer().rawChecksumAnswer = GetParam().answer;
    auto file = Firmware("abc");
    // The bytes of "abc" add up to 294, yet an answer of 12345 counts as received: SendFirmware
    // reports the printer's number and leaves comparing it to the caller.
    const FirmwareTransferResult result = Protocol().SendFirmware(*file, file->Length().Value());
    EXPECT_EQ(result.checksumReceived, GetParam().received);
    if (GetParam().received) {
        EXPECT_EQ(result.checksum, GetParam().value);
        EXPECT_TRUE(result.failure.Ok());
    } else {
        // Silence, or an answer without a checksum to trust.
        const bool silent = std::string(GetParam().answer).empty();
        EXPECT_TRUE(result.failure.Is(silent ? tessivon::ErrorKind::kTimedOut
                                             : tessivon::ErrorKind::kRefused))
            << result.failure.GetError().Message();
        // rfind with position 0 tests for a prefix: the message must begin with the step that
        // failed, whatever reason follows.
        EXPECT_EQ(result.failure.GetError().Message().rfind("reading the checksum: ", 0), 0u)
            << result.failure.GetError().Message();
    }
}

// A space or a sign may stand before the digits, and reading stops at the first other character,
// so "CHK12x," gives 12. The limits are tried on both sides: 2147483647 is taken, 2147483648 is
// refused and not wrapped or clamped.
INSTANTIATE_TEST_SUITE_P(
    Answers, ChecksumCases,
    ::testing::Values(ChecksumCase{"CHK12345,", true, 12345},
                      ChecksumCase{"OK,CHK -2147483648,", true, INT32_MIN},
                      ChecksumCase{"CHK+2147483647", true, INT32_MAX},
                      ChecksumCase{"CHK12x,", true, 12}, ChecksumCase{"CHK2147483648,", false, 0},
                      ChecksumCase{"CHK-2147483649,", false, 0},
                      ChecksumCase{"CHK99999999999999999999,", false, 0},
                      ChecksumCase{"CHK,", false, 0}, ChecksumCase{"CHKabc,", false, 0},
                      ChecksumCase{"ACK,", false, 0}, ChecksumCase{"", false, 0}));

TEST_F(MessageProtocolTest, TransferStopsAtTheFirstFailedWrite) {
    platform::sim::SimPrinter& printer = Connect();
    printer.Printer().disconnectAtFirmwareByte = 5000;
    auto file = Firmware(std::string(100000, 'q'));
    const FirmwareTransferResult result = Protocol().SendFirmware(*file, file->Length().Value());
    EXPECT_FALSE(result.checksumReceived);
    // The version request, the header and at most six pieces. Byte 5000 falls in the fifth piece
    // of 1024 (4096 to 5119), while the whole file would take 98.
    EXPECT_LE(printer.WriteSizes().size(), 1u + 1u + 6u) << "no write after the failure";
    // The reason is the chain of what each level was doing.
    EXPECT_TRUE(result.failure.Is(tessivon::ErrorKind::kGone));
    // Each level puts its own step in front of the reason from below, so the text reads from the
    // outermost step to the cause.
    EXPECT_EQ(result.failure.GetError().Message(),
              "sending the firmware: writing to the printer: the printer is gone");
}

// Passes every call on to the simulated printers and notes the writes, the
// reads and the run of queued writes of the ports it opens, in order.
class QueueRecorder : public platform::ForwardingPrinterDirectory {
public:
    explicit QueueRecorder(platform::IPrinterDirectory& inner)
        : ForwardingPrinterDirectory(inner) {}
    std::vector<std::string> events;
    bool endSucceeds = true;  // false: a queued write failed after it was taken

protected:
    // Takes over the port just opened and returns it inside a recording one, so the session writes
    // through the recorder without knowing it.
    std::unique_ptr<platform::IPrinterPort> Wrap(std::unique_ptr<platform::IPrinterPort> port,
                                                 const platform::AttachedPrinter&) override {
        return std::make_unique<Port>(*this, std::move(port));
    }

private:
    class Port : public platform::ForwardingPrinterPort {
    public:
        Port(QueueRecorder& owner, std::unique_ptr<platform::IPrinterPort> inner)
            : ForwardingPrinterPort(std::move(inner)), m_owner(owner) {}
        platform::Status Write(const void* buffer, std::uint32_t length,
                               std::uint32_t& accepted) override {
            // Forwarded before it is noted, because the entry also says whether the write failed.
            const platform::Status status = Inner().Write(buffer, length, accepted);
            m_owner.events.push_back("write " + std::to_string(length) +
                                     (status.Ok() ? "" : " failed"));
            return status;
        }
        platform::Status Read(void* buffer, std::uint32_t capacity,
                              std::uint32_t& received) override {
            m_owner.events.push_back("read");
            return Inner().Read(buffer, capacity, received);
        }
        // Begin and end are noted but not passed to the inner port; the result of the run comes
        // from endSucceeds alone.
        void BeginQueuedWrites() override { m_owner.events.push_back("begin"); }
        platform::Status EndQueuedWrites() override {
            m_owner.events.push_back("end");
            if (m_owner.endSucceeds) return platform::Status();
            return platform::Error(platform::ErrorKind::kFailed, "a queued write failed");
        }

    private:
        // Ports write into the list of the recorder that made them, which keeps the order of
        // events in one place.
        QueueRecorder& m_owner;
    };
};

TEST_F(MessageProtocolTest, FirmwareDataIsOneRunOfQueuedWritesEndedBeforeTheAnswer) {
    QueueRecorder recorder(simPrinters);
    // Must be swapped in before Connect, since a port opened earlier would not be wrapped.
    services.printers = &recorder;
    platform::sim::SimPrinter& printer = Connect();
    recorder.events.clear();
    auto file = Firmware(std::string(2100, 'q'));
    EXPECT_TRUE(Protocol().SendFirmware(*file, file->Length().Value()).checksumReceived);
    // Copied, because the list is cleared and filled again by the next transfer.
    const std::vector<std::string> confirmed = recorder.events;

    // A queued write that failed after its Write returned: no answer is read.
    recorder.events.clear();
    // The writes themselves still succeed here; the failure first shows when the run is ended, as
    // with a write that was queued and then lost.
    recorder.endSucceeds = false;
    file = Firmware(std::string(100, 'q'));
    EXPECT_FALSE(Protocol().SendFirmware(*file, file->Length().Value()).checksumReceived);
    const std::vector<std::string> failedLate = recorder.events;

    // A failed piece: the run still ends, and nothing follows the failure.
    recorder.events.clear();
    recorder.endSucceeds = true;
    // Byte 1500 lies in the second piece, so one piece succeeds and the next fails.
    printer.Printer().disconnectAtFirmwareByte = 1500;
    file = Firmware(std::string(5000, 'q'));
    EXPECT_FALSE(Protocol().SendFirmware(*file, file->Length().Value()).checksumReceived);

    // 2100 bytes go out as 1024 + 1024 + 52. The header precedes the run, the end byte is its last
    // write, and the answer is read after the run has ended, when a late failure would be known.
    EXPECT_EQ(confirmed, (std::vector<std::string>{"write 23", "begin", "write 1024", "write 1024",
                                                   "write 52", "write 1", "end", "read"}));
    EXPECT_EQ(failedLate,
              (std::vector<std::string>{"write 22", "begin", "write 100", "write 1", "end"}));
    // The end follows even a failed piece, so each begin has its end, but neither the end byte nor
    // a read comes after the failure.
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"write 23", "begin", "write 1024",
                                                         "write 1024 failed", "end"}));
}

TEST_F(MessageProtocolTest, CancelInTheConnectionPromptEndsTheProgram) {
    // Retry answers the first prompt and Cancel the second. No printer is added, so both attempts
    // fail.
    boxes.QueueAnswer(platform::MbResult::kRetry);
    boxes.QueueAnswer(platform::MbResult::kCancel);
    // The 0 is the exit code: cancelling ends the program from inside Connect, where a finished
    // step would return nothing.
    EXPECT_EQ(RunStep([](UpdateSession& session) { session.Connect(); }), 0);
    ASSERT_EQ(boxes.Shown().size(), 4u);  // no printer, prompt, no printer, prompt
    const platform::sim::ShownBox& prompt = boxes.Shown()[1];
    EXPECT_EQ(prompt.text, u"Could not connect to card Printer.");
    EXPECT_EQ(prompt.caption, u"Firmware Updater");
    EXPECT_EQ(prompt.buttons, platform::MbButtons::kRetryCancel);
    EXPECT_EQ(prompt.icon, platform::MbIcon::kExclamation);
    // Two attempts but one wait: the two seconds belong to Retry, and Cancel ends without them.
    EXPECT_EQ(Sleeps(), std::vector<std::uint32_t>{2000});
}

TEST_F(MessageProtocolTest, RetryConnectsOnceThePrinterIsThere) {
    platform::sim::SimPrinter& printer = AddPrinter("Card Printer 1", "S1");
    printer.Config().openFails = true;
    boxes.QueueAnswer(platform::MbResult::kRetry);
    // The scripted box cannot plug the printer in; the second attempt finds
    // it because the fault is taken away between the attempts.
    struct Plug : platform::IClock {
        platform::IClock& inner;
        platform::sim::SimPrinter& printer;
        Plug(platform::IClock& i, platform::sim::SimPrinter& p) : inner(i), printer(p) {}
        // The first sleep is the wait between the attempts, so the fault is gone just in time for
        // the second. Passing the call on keeps the wait in Sleeps().
        void Sleep(std::uint32_t ms) override {
            printer.Config().openFails = false;
            inner.Sleep(ms);
        }
        std::uint64_t NowMs() const override { return inner.NowMs(); }
    } plug(clock, printer);
    services.clock = &plug;
    EXPECT_EQ(ConnectToHandOffPrinter(), std::nullopt);
    EXPECT_TRUE(Session().Link().IsOpen());
    // 2000 ms before the second attempt, then the 100 ms poll for the version. A third entry would
    // mean another attempt or another poll.
    EXPECT_EQ(Sleeps(), (std::vector<std::uint32_t>{2000, 100}));
    EXPECT_EQ(Protocol().Family(), kFamilyE);
}

// The protocol reconnects nobody: a command that cannot be written returns
// the link's reason, and whoever sent it decides.
TEST_F(MessageProtocolTest, FailedCommandWriteReturnsTheLinksReason) {
    platform::sim::SimPrinter& printer = Connect();
    // Set after connecting, so the version request succeeds and the upgrade command is the one
    // that fails.
    printer.Printer().fault = platform::sim::PrinterFault::kUpgFails;
    clock.ClearSleeps();
    const tessivon::Status sent = Protocol().SendCommand(kCmdUpgrade);
    ASSERT_FALSE(sent.Ok());
    EXPECT_EQ(sent.GetError().Message().rfind("sending UPG: ", 0), 0u) << sent.GetError().Message();
    EXPECT_FALSE(printer.UpgradeOrdered());
    // The version request holds the one 'V' expected here; a reconnection would ask for the
    // version again and make it two.
    EXPECT_EQ(std::count(printer.Received().begin(), printer.Received().end(), 'V'), 1);
    EXPECT_TRUE(Sleeps().empty()) << "no wait after a command that did not go out";
}

// A printer gone and a printer silent are two answers, not one "nothing".
TEST_F(MessageProtocolTest, GoneAndSilentPrintersAreToldApart) {
    platform::sim::SimPrinter& printer = Connect();
    // The link stays open and just the answers stop, so the request runs out of time.
    printer.Printer().fault = platform::sim::PrinterFault::kSilent;
    const tessivon::Result<std::string> silent = Protocol().RequestValue(kCmdVersion);
    ASSERT_FALSE(silent.Ok());
    EXPECT_EQ(silent.GetError().Kind(), tessivon::ErrorKind::kTimedOut)
        << silent.GetError().Message();
    // The printer is still set to silent, yet the lost link must win: the kind changes from
    // kTimedOut to kGone.
    printer.Unplug();
    const tessivon::Result<std::string> gone = Protocol().RequestValue(kCmdVersion);
    ASSERT_FALSE(gone.Ok());
    EXPECT_EQ(gone.GetError().Kind(), tessivon::ErrorKind::kGone) << gone.GetError().Message();
}

}  // namespace
