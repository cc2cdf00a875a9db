// The simulator's printer directory: what every program test's printers are
// seen through, so its survey and its ports must keep the directory's
// contract.
#include "platform/sim/sim_directory.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/frames.h"

namespace platform::sim {
namespace {

// Gives each test its own clock, bus and directory, so devices and virtual time never carry over
// from one test to another.
class SimDirectoryTest : public ::testing::Test {
protected:
    // Returns the printer that is on the bus, not a copy, so a test can change its configuration
    // after adding it and the next Survey sees the change. The serial is widened character by
    // character, which suits plain ASCII only.
    SimPrinter& Add(const std::string& serial, const WString& installedName = u"") {
        PrinterConfig config;
        config.device.serial = WString(serial.begin(), serial.end());
        config.device.installedName = installedName;
        return bus.AddPrinter(config);
    }
    // Reduces a survey to its serials in recorded order, so that one comparison checks membership,
    // order and count.
    std::vector<WString> RecordedSerials(const PrinterSurvey& survey) {
        std::vector<WString> serials;
        for (const AttachedPrinter& printer : survey.recorded) serials.push_back(printer.serial);
        return serials;
    }

    // Members are built in the order they are declared: the bus needs the clock and the directory
    // needs the bus, so this order must be kept.
    VirtualClock clock;
    SimBus bus{clock};
    SimPrinterDirectory directory{bus};
};

// The mouse comes first on the bus but has another vendor's id, so it must be neither the
// available printer nor a recorded one.
TEST_F(SimDirectoryTest, SurveyFindsTheVendorsPrintersInBusOrder) {
    DeviceConfig mouse;
    mouse.vendorId = 0x046d;
    bus.AddDevice(mouse);
    Add("S1", u"Card Printer 1");
    SimPrinter& second = Add("S2");
    second.Config().productId = 0x00AB;

    const PrinterSurvey survey = directory.Survey();
    ASSERT_TRUE(survey.available.has_value());
    EXPECT_EQ(survey.available->serial, u"S1");
    EXPECT_EQ(survey.available->productId, u"0031");
    EXPECT_EQ(survey.available->installedName, u"Card Printer 1");
    ASSERT_EQ(survey.recorded.size(), 2u);
    // Product ids are given as four lower-case hex digits with leading zeros: 0x00AB becomes 00ab.
    EXPECT_EQ(survey.recorded[1].productId, u"00ab");
    EXPECT_EQ(survey.recorded[1].installedName, u"");
    // The locators must differ, because Open is later given one of these records and has to find
    // the right device.
    EXPECT_NE(survey.recorded[0].locator, survey.recorded[1].locator);
    EXPECT_TRUE(directory.TellsVendorsApart());
}

SimPrinter& AddTo(SimBus& bus, const char* serial) {
    PrinterConfig config;
    config.device.serial = WString(serial, serial + std::char_traits<char>::length(serial));
    return bus.AddPrinter(config);
}

// When no printer can be used, the survey gives one reason for the whole bus. A refusal outranks a
// held printer: S1 alone would give kGone, but with S2 denying access the answer is kDenied. A
// failed listing gives kFailed even though S1 is plugged in.
TEST(SimDirectorySurveyTest, WhyNoPrinterIsAvailable) {
    struct Case {
        const char* what;
        std::function<void(SimBus&)> arrange;
        ErrorKind reason;
    };
    const Case cases[] = {
        {"no printer", [](SimBus&) {}, ErrorKind::kGone},
        {"unplugged", [](SimBus& bus) { AddTo(bus, "S1").Unplug(); }, ErrorKind::kGone},
        {"held with no sharing",
         [](SimBus& bus) { AddTo(bus, "S1").Config().heldExclusively = true; }, ErrorKind::kGone},
        {"one refuses this user, one is held",
         [](SimBus& bus) {
             AddTo(bus, "S1").Config().heldExclusively = true;
             AddTo(bus, "S2").Config().accessDenied = true;
         },
         ErrorKind::kDenied},
        {"the list fails",
         [](SimBus& bus) {
             AddTo(bus, "S1");
             bus.SetListFails(true);
         },
         ErrorKind::kFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VirtualClock clock;
        SimBus bus(clock);
        SimPrinterDirectory directory(bus);
        c.arrange(bus);
        const PrinterSurvey survey = directory.Survey();
        EXPECT_FALSE(survey.available.has_value());
        EXPECT_EQ(survey.unavailableReason, c.reason);
        EXPECT_TRUE(survey.recorded.empty());
    }
}

// Recording follows bus order and ends at the first printer that is in use, so C is left out
// although it is free.
TEST_F(SimDirectoryTest, RecordingStopsAtAHeldPrinterAndAfterTen) {
    // Held shared elsewhere: it can be talked to, but the recording ends.
    Add("A");
    Add("B").Config().busy = true;
    Add("C");
    PrinterSurvey survey = directory.Survey();
    ASSERT_TRUE(survey.available.has_value());
    EXPECT_EQ(RecordedSerials(survey), std::vector<WString>{u"A"});

    // With B free again the bus holds A, B, C and D0 to D8, twelve in all. The first ten are
    // recorded, which makes D6 the last.
    bus.Devices()[1]->Config().busy = false;
    for (int i = 0; i < 9; ++i) Add("D" + std::to_string(i));
    survey = directory.Survey();
    ASSERT_EQ(survey.recorded.size(), kMaxRecordedPrinters);
    EXPECT_EQ(survey.recorded.back().serial, u"D6");

    // The first printer busy: the second is the one available, and nothing
    // is recorded past the first.
    bus.Devices()[0]->Config().heldExclusively = true;
    survey = directory.Survey();
    ASSERT_TRUE(survey.available.has_value());
    EXPECT_EQ(survey.available->serial, u"B");
    EXPECT_TRUE(survey.recorded.empty());
}

TEST_F(SimDirectoryTest, PortTalksToThePrinterAndKeepsItOpen) {
    SimPrinter& printer = Add("S1");
    const PrinterSurvey survey = directory.Survey();
    ASSERT_TRUE(survey.available.has_value());
    Status status;
    std::unique_ptr<IPrinterPort> port = directory.Open(*survey.available, status);
    ASSERT_NE(port, nullptr);
    EXPECT_TRUE(status.Ok());

    const std::string request = Frame::StatusRequest("VRS");
    std::uint32_t accepted = 0;
    EXPECT_TRUE(
        port->Write(request.data(), static_cast<std::uint32_t>(request.size()), accepted).Ok());
    EXPECT_EQ(accepted, request.size());
    char answer[64];
    std::uint32_t received = 0;
    EXPECT_TRUE(port->Read(answer, sizeof answer, received).Ok());
    // Position 0 means the answer starts with this text. The string is built from the received
    // count, so nothing depends on a terminator in the buffer.
    EXPECT_EQ(std::string(answer, received).find("VRSE1.05"), 0u);

    // Nothing waits: the read times out after the port's 5 s, without a sleep.
    EXPECT_TRUE(port->Read(answer, sizeof answer, received).Is(ErrorKind::kTimedOut));
    EXPECT_EQ(received, 0u);
    // The clock reads exactly one timeout, so the write and the answered read before it took no
    // virtual time.
    EXPECT_EQ(clock.NowMs(), SimPrinterDirectory::kPortTimeoutMs);
    EXPECT_TRUE(clock.Sleeps().empty());

    // While the port is open the printer is not free for another program.
    EXPECT_TRUE(directory.Survey().recorded.empty());

    // Unplugging does not close the port: it still exists and reports kGone for both directions.
    // Its handle is given back when the port is destroyed, which is why the count is read after
    // the reset.
    printer.Unplug();
    EXPECT_TRUE(port->Write(request.data(), 1, accepted).Is(ErrorKind::kGone));
    EXPECT_TRUE(port->Read(answer, sizeof answer, received).Is(ErrorKind::kGone));
    port.reset();
    EXPECT_EQ(printer.OpenHandleCount(), 0);
}

TEST_F(SimDirectoryTest, OpenSaysWhyItFails) {
    SimPrinter& printer = Add("S1");
    // Taken while the printer is healthy and reused below, since a survey made under these faults
    // would have no available printer to hand to Open.
    const AttachedPrinter attached = *directory.Survey().available;
    struct Case {
        const char* what;
        std::function<void(DeviceConfig&)> fault;
        ErrorKind kind;
    };
    const Case cases[] = {
        {"held with no sharing", [](DeviceConfig& c) { c.heldExclusively = true; },
         ErrorKind::kBusy},
        {"refuses this user", [](DeviceConfig& c) { c.accessDenied = true; }, ErrorKind::kDenied},
        {"fails to open", [](DeviceConfig& c) { c.openFails = true; }, ErrorKind::kFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DeviceConfig healthy = printer.Config();
        c.fault(printer.Config());
        Status status;
        EXPECT_EQ(directory.Open(attached, status), nullptr);
        EXPECT_TRUE(status.Is(c.kind));
        // Puts the saved copy back so that faults do not pile up; otherwise the printer would
        // still be held when the next case expects kDenied.
        printer.Config() = healthy;
    }
    // This fault belongs to the printer's own settings and not to DeviceConfig, so it cannot go in
    // the table. Open itself must fail here, not the first Read.
    printer.Printer().fault = PrinterFault::kNoReadPipe;
    Status status;
    EXPECT_EQ(directory.Open(attached, status), nullptr);
    EXPECT_TRUE(status.Is(ErrorKind::kFailed));

    // The missing read pipe is still set, so kGone here shows that being unplugged takes
    // precedence over it.
    printer.Unplug();
    EXPECT_EQ(directory.Open(attached, status), nullptr);
    EXPECT_TRUE(status.Is(ErrorKind::kGone));
    // A record that matches no device on the bus is answered like an unplugged printer.
    EXPECT_EQ(directory.Open(AttachedPrinter{u"sim:99", u"0031", u"X", u""}, status), nullptr);
    EXPECT_TRUE(status.Is(ErrorKind::kGone));
}

}  // namespace
}  // namespace platform::sim
