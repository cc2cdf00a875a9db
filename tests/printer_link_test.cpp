// Reading and writing the printer's pipes through the session's link.
#include "link/printer_link.h"

#include "tests/support/frames.h"
#include "tests/support/program_fixture.h"

namespace {

using namespace testing_support;

// Drives the session's link against simulated printers, checking how writes are split, how reads
// are retried and what failures report. A test puts a printer on the simulated bus and opens the
// link to it, then writes or reads and compares the outcome with what the simulator recorded:
// write sizes, open handles, sleeps and the simulated clock. Time passes only on that clock, so a
// read that waits out minutes can be checked to the millisecond. The bus, clock and wait recorder
// are shared by the steps of a test, so their records add up unless cleared.
class PrinterLinkTest : public ProgramTest {
protected:
    // Opens the link to `printer` directly, as a connection would.
    void OpenLink(const platform::sim::SimPrinter& printer) {
        const platform::PrinterSurvey survey = simPrinters.Survey();
        for (const platform::AttachedPrinter& attached : survey.recorded) {
            // The serial is what ties the simulated printer to its survey entry, so printers on
            // the bus together need different serials; otherwise the first match is opened.
            if (attached.serial != printer.Config().serial) continue;
            ASSERT_TRUE(Link().Open(attached).Ok());
            return;
        }
        // A fatal failure leaves only this helper; the calling test runs on with the link
        // unopened.
        FAIL() << "the printer is not in the survey";
    }
    platform::sim::SimPrinter& Connected(platform::sim::PrinterConfig config = {}) {
        platform::sim::SimPrinter& printer = bus.AddPrinter(config);
        OpenLink(printer);
        return printer;
    }
    // Looked up through the session at each call, so after NewSession it yields the new session's
    // link.
    PrinterLink& Link() { return Session().Link(); }
    std::vector<unsigned char> bytes = std::vector<unsigned char>(120000, 0x41);
    // Writes all of `bytes` in one call; what the link reports.
    tessivon::Status WriteWhole(const std::string& bytes) {
        return Link().Write(reinterpret_cast<const unsigned char*>(bytes.data()),
                            static_cast<int>(bytes.size()));
    }
};

TEST_F(PrinterLinkTest, WriteIssuesChunksOfAtMost50000) {
    platform::sim::SimPrinter& printer = Connected();
    EXPECT_TRUE(Link().Write(bytes.data(), 120000).Ok());
    // 120000 bytes go out as 50000 + 50000 + 20000; the last chunk carries just the remainder.
    EXPECT_EQ(printer.WriteSizes(), (std::vector<std::uint32_t>{50000, 50000, 20000}));
}

TEST_F(PrinterLinkTest, PartialWritesContinueWithTheRest) {
    platform::sim::PrinterConfig config;
    config.maxAcceptPerWrite = 600;
    platform::sim::SimPrinter& printer = Connected(config);
    EXPECT_TRUE(Link().Write(bytes.data(), 1000).Ok());
    // The sizes are those offered, not those accepted: 1000 is offered, 600 taken, then the
    // remaining 400 offered again from where the printer stopped.
    EXPECT_EQ(printer.WriteSizes(), (std::vector<std::uint32_t>{1000, 400}));
    EXPECT_EQ(printer.Received().size(), 1000u);
}

// A failed write carries the port's kind and what the link was doing.
TEST_F(PrinterLinkTest, FailedWriteFailsWithThePortsKindEvenAfterAcceptedChunks) {
    platform::sim::SimPrinter& printer = Connected();
    ASSERT_TRUE(Link().Write(bytes.data(), 10).Ok());
    printer.Unplug();
    const tessivon::Status failed = Link().Write(bytes.data(), 120000);
    EXPECT_TRUE(failed.Is(tessivon::ErrorKind::kGone));
    EXPECT_EQ(failed.GetError().Message(), "writing to the printer: the printer is gone");
    // Even a write of no bytes fails once the printer is gone, so an empty write is no shortcut to
    // success.
    EXPECT_FALSE(Link().Write(bytes.data(), 0).Ok());
}

TEST_F(PrinterLinkTest, ReadGivesUpAfterFiftyAttempts) {
    Connected();
    unsigned char buffer[1024];
    // The last argument chooses slow polling: false adds no sleep between attempts, true adds 100
    // ms to each.
    const tessivon::Result<std::size_t> silent = Link().Read(buffer, 1024, false);
    ASSERT_FALSE(silent.Ok());
    EXPECT_EQ(silent.GetError().Kind(), tessivon::ErrorKind::kTimedOut);
    EXPECT_EQ(silent.GetError().Message(), "reading from the printer: nothing came");
    EXPECT_TRUE(Sleeps().empty());
    // Each attempt waited out the pipe's read time-out.
    EXPECT_EQ(clock.NowMs(), 50u * 5000u);

    EXPECT_FALSE(Link().Read(buffer, 1024, true).Ok());
    // One sleep for each of the 50 attempts, the last included. The quick read before left the
    // list empty, so all of these belong to this read.
    EXPECT_EQ(Sleeps(), std::vector<std::uint32_t>(50, 100));
}

TEST_F(PrinterLinkTest, ReadReturnsTheAttemptThatDeliveredData) {
    platform::sim::PrinterConfig config;
    config.emptyReadsBeforeAnswer = 2;
    Connected(config);
    ASSERT_TRUE(WriteWhole(Frame::StatusRequest("VRS")).Ok());
    unsigned char buffer[1024];
    // Filled with a marker so that a byte written past the answer's nine would show.
    std::fill(std::begin(buffer), std::end(buffer), 0xEE);
    const tessivon::Result<std::size_t> count = Link().Read(buffer, 1024, true);
    ASSERT_TRUE(count.Ok());
    ASSERT_EQ(count.Value(), 9u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 9), "VRSE1.05,");
    EXPECT_EQ(buffer[9], 0xEE) << "no terminator is added";
    // Two empty attempts and the one that delivered make three sleeps: the successful attempt is
    // slept for too.
    EXPECT_EQ(Sleeps(), std::vector<std::uint32_t>(3, 100));
}

// Whoever watches learns of each empty attempt with the time taken so far,
// and of the end of the wait; the attempts and waits are those of a read
// that nobody watches.
TEST_F(PrinterLinkTest, ReadTellsTheWaitObserverOfEverySilentAttempt) {
    using Report = platform::sim::RecordingWaitObserver::Report;
    // Report fields are ended, elapsed time, answered; a silent report leaves both flags false.
    const auto silent = [](std::uint64_t ms) { return Report{false, ms, false}; };
    struct Case {
        const char* what;
        int emptyReads;  // before the answer; -1: never answers
        bool slowPolling;
        std::vector<Report> expected;
    };
    std::vector<Report> givesUp;
    // The time is cumulative: 5000 ms of read time-out plus 100 ms of sleep per attempt gives
    // 5100, 10200 and so on up to 255000.
    for (std::uint64_t attempt = 1; attempt <= 50; ++attempt)
        givesUp.push_back(silent(attempt * 5100));
    givesUp.push_back(Report{true, 0, false});
    // An answer at the first attempt expects no report at all, not even an end: the end is told
    // only after a silence was. Quick polling has no sleep to add, hence 5000 rather than 5100.
    const Case cases[] = {
        {"answers at once", 0, true, {}},
        {"answers on the third attempt",
         2,
         true,
         {silent(5100), silent(10200), Report{true, 0, true}}},
        {"quick polling", 1, false, {silent(5000), Report{true, 0, true}}},
        {"never answers", -1, true, givesUp},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        waits.Clear();
        platform::sim::PrinterConfig config;
        // The -1 that marks a printer that never answers is no valid count, so it becomes 0 and
        // the silent fault does the work.
        config.emptyReadsBeforeAnswer = std::max(c.emptyReads, 0);
        if (c.emptyReads < 0) config.fault = platform::sim::PrinterFault::kSilent;
        // Earlier cases' printers stay on the bus, so each case needs its own serial for OpenLink
        // to find the right one.
        config.device.serial = W(c.what);
        Connected(config);
        ASSERT_TRUE(WriteWhole(Frame::StatusRequest("VRS")).Ok());
        // Drops sleeps recorded before this read, those of earlier cases among them, so the count
        // below is this read's alone.
        clock.ClearSleeps();
        unsigned char buffer[1024];
        EXPECT_EQ(Link().Read(buffer, 1024, c.slowPolling).Ok(), c.emptyReads >= 0);
        // Fatal on a mismatch, since the loop below indexes both lists by the same count.
        ASSERT_EQ(waits.Reports().size(), c.expected.size());
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(waits.Reports()[i].ended, c.expected[i].ended) << i;
            EXPECT_EQ(waits.Reports()[i].elapsedMs, c.expected[i].elapsedMs) << i;
            EXPECT_EQ(waits.Reports()[i].answered, c.expected[i].answered) << i;
        }
        // Two empty reads mean three attempts; a printer that never answers uses up all 50.
        const std::size_t attempts = c.emptyReads < 0 ? 50 : c.emptyReads + 1;
        EXPECT_EQ(Sleeps(), std::vector<std::uint32_t>(c.slowPolling ? attempts : 0, 100));
        Link().Close();
    }
}

// A read that fails ends the wait it was reported in, without an answer.
TEST_F(PrinterLinkTest, AFailedReadEndsTheWait) {
    platform::sim::PrinterConfig config;
    config.fault = platform::sim::PrinterFault::kSilent;
    platform::sim::SimPrinter& printer = bus.AddPrinter(config);
    struct UnplugOnSecondReport : platform::IWaitObserver {
        platform::sim::SimPrinter& printer;
        platform::sim::RecordingWaitObserver& inner;
        UnplugOnSecondReport(platform::sim::SimPrinter& p, platform::sim::RecordingWaitObserver& i)
            : printer(p), inner(i) {}
        void OnPrinterSilent(std::uint64_t ms) override {
            inner.OnPrinterSilent(ms);
            // The report is recorded first, so the size counts the current one: the printer goes
            // at the second silence and the third attempt meets the failure.
            if (inner.Reports().size() == 2) printer.Unplug();
        }
        void OnWaitEnded(bool answered) override { inner.OnWaitEnded(answered); }
    } unplug(printer, waits);
    // The observer needs the printer to exist and is put in place before the link opens, which is
    // why Connected is not used here.
    services.waitObserver = &unplug;
    OpenLink(printer);
    unsigned char buffer[1024];
    const tessivon::Result<std::size_t> read = Link().Read(buffer, 1024, false);
    ASSERT_FALSE(read.Ok());
    EXPECT_EQ(read.GetError().Kind(), tessivon::ErrorKind::kGone);
    EXPECT_EQ(read.GetError().Message(), "reading from the printer: the printer is gone");
    // Two silences and one end: the failure cuts the wait short instead of running through the 50
    // attempts.
    ASSERT_EQ(waits.Reports().size(), 3u);
    EXPECT_TRUE(waits.Reports()[2].ended);
    EXPECT_FALSE(waits.Reports()[2].answered);
}

TEST_F(PrinterLinkTest, PipesNotOpenReportInvalidHandle) {
    unsigned char buffer[8] = {};
    EXPECT_FALSE(Link().Write(buffer, 8).Ok());
    EXPECT_FALSE(Link().Read(buffer, 8, true).Ok());
    EXPECT_EQ(system.StdoutText(), "Error: File handle invalid!\nError: File handle invalid!\n");
    // Slow polling was asked for, yet nothing was slept: without open pipes the read fails before
    // any waiting.
    EXPECT_TRUE(Sleeps().empty());
}

TEST_F(PrinterLinkTest, CloseGivesThePrinterBack) {
    platform::sim::SimPrinter& printer = Connected();
    unsigned char buffer[4] = {};
    EXPECT_TRUE(Link().Write(buffer, 4).Ok());
    EXPECT_EQ(printer.OpenHandleCount(), 1);
    Link().Close();
    EXPECT_FALSE(Link().IsOpen());
    EXPECT_FALSE(Link().Write(buffer, 4).Ok());
    EXPECT_EQ(printer.OpenHandleCount(), 0);
    Link().Close();  // twice is harmless
    EXPECT_EQ(printer.OpenHandleCount(), 0);
}

// A new session starts without a link; the one it replaces gives its
// printer back.
TEST_F(PrinterLinkTest, NewSessionStartsWithoutALink) {
    platform::sim::SimPrinter& printer = Connected();
    NewSession();
    EXPECT_FALSE(Link().IsOpen());
    // The printer belongs to the bus, not the session, so it can still be asked about its handles
    // here.
    EXPECT_EQ(printer.OpenHandleCount(), 0);
}

}  // namespace
