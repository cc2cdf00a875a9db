// The --simulate configuration: what it accepts, what it refuses and why.
#include "platform/sim/sim_config.h"

#include <gtest/gtest.h>

namespace platform::sim {
namespace {

// Each case pairs a document with a piece of the message expected for it. Only that piece is
// pinned, so the rest of the wording may change, but the path to the value, such as devices[1] or
// devices[0].vendor, must stay because it tells the user where to look.
TEST(SimConfigTest, RefusesBadInputNamingTheProblem) {
    struct Case {
        const char* json;
        const char* fragment;
    } cases[] = {
        {"", "not valid JSON"},
        {"{\"devices\": [}", "not valid JSON"},
        {"[]", "must be a JSON object"},
        {"{\"colour\": 1}", "unknown key \"colour\""},
        {"{\"time_scale\": \"fast\"}", "time_scale: expected a number"},
        {"{\"time_scale\": -1}", "time_scale: must be between"},
        {"{\"time_scale\": 1e9}", "time_scale: must be between"},
        {"{\"devices\": {}}", "devices: expected an array"},
        {"{\"devices\": [3]}", "devices[0]: expected an object"},
        {"{\"devices\": [{}, {\"vendr\": \"5e2a\"}]}", "devices[1]: unknown key \"vendr\""},
        {"{\"devices\": [{\"vendor\": 24106}]}", "devices[0].vendor: expected a string of 1 to 4"},
        {"{\"devices\": [{\"vendor\": \"5g2a\"}]}", "devices[0].vendor"},
        {"{\"devices\": [{\"product\": \"00031\"}]}", "devices[0].product"},
        {"{\"devices\": [{\"product\": \"\"}]}", "devices[0].product"},
        {"{\"devices\": [{\"serial\": 7}]}", "devices[0].serial: expected a string"},
        {"{\"devices\": [{\"serial\": \"A#B\"}]}", "devices[0].serial: must not"},
        {"{\"devices\": [{\"serial\": \"\"}]}", "devices[0].serial: must not"},
        {"{\"devices\": [{\"queue\": \"a\\\\b\"}]}", "devices[0].queue"},
        {"{\"devices\": [{\"version\": null}]}", "devices[0].version: expected a string"},
        {"{\"devices\": [{\"capture\": \"\"}]}", "devices[0].capture: must not be empty"},
        {"{\"devices\": [{\"fault\": \"explode\"}]}",
         "devices[0].fault: unknown fault \"explode\""},
        {"{\"devices\": [{\"serial\": \"S\"}, {\"serial\": \"S\"}]}",
         "devices[1]: same vendor, product and serial as devices[0]"},
    };
    for (const Case& c : cases) {
        // A fresh config and error for each case, so a message left by one refusal cannot satisfy
        // the search in the next.
        SimulationConfig config;
        std::string error;
        EXPECT_FALSE(ParseSimulation(c.json, config, error)) << c.json;
        EXPECT_NE(error.find(c.fragment), std::string::npos) << c.json << " gave: " << error;
    }
}

// Bounded before parsing: a tower of nested values or a huge file would cost
// memory without end. Brackets inside strings do not count.
TEST(SimConfigTest, RefusesOversizedAndDeeplyNestedText) {
    // The enclosing object counts as one level, hence levels - 1 brackets: nested(64, "") is one
    // brace and 63 brackets. An inner "{}" adds a level, which is why nested(64, "{}") is refused
    // as 65 deep. levels must be at least 1, since a negative count would turn into a huge string
    // length.
    const auto nested = [](int levels, const std::string& inner) {
        return "{\"devices\": " + std::string(levels - 1, '[') + inner +
               std::string(levels - 1, ']') + "}";
    };
    // As JSON this is a string holding an escaped quote and then 100 open brackets. A depth count
    // that took the escaped quote for the end of the string would see 100 levels and refuse a
    // valid serial.
    const std::string deepString = "\"\\\"" + std::string(100, '[') + "\"";
    // Spaces after the closing brace are legal JSON, so the two cuts made from this text differ in
    // length alone: exactly kMaxSimulationBytes is accepted and one byte more is refused. The
    // accepted cut also shows that a time_scale of 0 is within range.
    const std::string padded = "{\"time_scale\": 0}" + std::string(kMaxSimulationBytes, ' ');
    struct Case {
        std::string json;
        bool accepted;
        const char* fragment;  // in the message when refused
    } cases[] = {
        {nested(64, ""), false, "devices[0]: expected an object"},  // 64 levels: parsed
        {nested(65, ""), false, "nested deeper than 64 levels"},
        {nested(64, "{}"), false, "nested deeper than 64 levels"},
        {std::string(20 * 1024, '['), false, "nested deeper than 64 levels"},
        {"{\"devices\": [{\"serial\": " + deepString + "}]}", true, ""},
        {padded.substr(0, kMaxSimulationBytes), true, ""},
        {padded.substr(0, kMaxSimulationBytes + 1), false, "larger than 1 MiB"},
    };
    for (const Case& c : cases) {
        SimulationConfig config;
        std::string error;
        EXPECT_EQ(ParseSimulation(c.json, config, error), c.accepted) << error;
        // Accepted cases carry an empty fragment, which find locates at position 0 in whatever
        // text there is, so this check passes for them without a branch.
        EXPECT_NE(error.find(c.fragment), std::string::npos) << error;
    }
}

TEST(SimConfigTest, BuildsPrintersOtherDevicesAndQueues) {
    const char* json = R"({"time_scale": 0.5, "devices": [
        {"vendor": "5E2A", "product": "0031", "serial": "SIM0001",
         "queue": "Card Printer \u00e9", "version": "V2.01", "fault": "wrong-checksum"},
        {"vendor": "046d", "product": "c52b", "serial": "X1"},
        {"vendor": "1234", "fault": "none"},
        {}]})";
    SimulationConfig config;
    std::string error;
    ASSERT_TRUE(ParseSimulation(json, config, error)) << error;
    EXPECT_DOUBLE_EQ(config.timeScale, 0.5);
    // Fatal on a mismatch, because the lines below index up to devices[3].
    ASSERT_EQ(config.devices.size(), 4u);
    EXPECT_TRUE(config.devices[0].printer);
    EXPECT_FALSE(config.devices[1].printer);
    EXPECT_TRUE(config.devices[2].printer);  // a printer key makes a printer
    EXPECT_TRUE(config.devices[3].printer);  // the vendor's id by default
    // A serial that is left out is made from the device's position counted from 1, padded to four
    // digits: index 3 gives SIM0004.
    EXPECT_EQ(config.devices[3].serial, u"SIM0004");

    VirtualClock clock;
    SimBus bus(clock);
    SimRegistry registry;
    ASSERT_TRUE(ApplySimulation(config, bus, registry, error)) << error;
    ASSERT_EQ(bus.Devices().size(), 4u);
    // The bus hands out its devices through their base type, so the cast is what shows that a
    // SimPrinter was built; for the second device the same cast must give null.
    auto* printer = dynamic_cast<SimPrinter*>(bus.Devices()[0].get());
    ASSERT_NE(printer, nullptr);
    EXPECT_EQ(printer->Printer().version, "V2.01");
    EXPECT_EQ(printer->Printer().fault, PrinterFault::kWrongChecksum);
    EXPECT_EQ(dynamic_cast<SimPrinter*>(bus.Devices()[1].get()), nullptr);
    // Vendor and product appear as four lower-case hex digits and the serial is kept as written.
    EXPECT_EQ(bus.Devices()[1]->Path(),
              u"\\\\?\\usb#vid_046d&pid_c52b#X1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
    // The queue name becomes a registry key with a PnPData subkey, and the decoded accent must
    // survive into the key's name.
    EXPECT_NE(registry.OpenLocalMachineKey(
                  u"SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\Card Printer "
                  u"\u00e9\\PnPData"),
              nullptr);
}

// The default goes straight to ApplySimulation without passing through the parser, so it has to be
// a complete configuration by itself.
TEST(SimConfigTest, DefaultIsOnePrinterWithItsQueue) {
    const SimulationConfig config = DefaultSimulation();
    VirtualClock clock;
    SimBus bus(clock);
    SimRegistry registry;
    std::string error;
    ASSERT_TRUE(ApplySimulation(config, bus, registry, error));
    ASSERT_EQ(bus.Devices().size(), 1u);
    EXPECT_EQ(bus.Devices()[0]->Config().serial, u"SIM0001");
    EXPECT_DOUBLE_EQ(config.timeScale, 1.0);
    auto printers =
        registry.OpenLocalMachineKey(u"SYSTEM\\CurrentControlSet\\Control\\Print\\Printers");
    ASSERT_NE(printers, nullptr);
    WString name;
    ASSERT_TRUE(printers->EnumSubkeyName(0, 256, name));
    EXPECT_EQ(name, u"Card Printer 1");
}

// Parsing accepts the path, since it only checks the text; the failure comes when ApplySimulation
// sets the device up. The message still names the device by index, as parse errors do. The test
// relies on the folder not existing under the working directory.
TEST(SimConfigTest, UnwritableCaptureIsReported) {
    SimulationConfig config;
    std::string error;
    ASSERT_TRUE(
        ParseSimulation(R"({"devices": [{"capture": "no/such/folder/wire.bin"}]})", config, error));
    VirtualClock clock;
    SimBus bus(clock);
    SimRegistry registry;
    EXPECT_FALSE(ApplySimulation(config, bus, registry, error));
    EXPECT_NE(error.find("devices[0].capture"), std::string::npos) << error;
}

}  // namespace
}  // namespace platform::sim
