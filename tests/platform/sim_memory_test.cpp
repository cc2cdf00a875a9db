// Under --simulate the printer keeps none of the bytes it receives, so a long
// transfer costs no memory; it still sums and answers them.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/sim/sim_config.h"
#include "platform/sim/sim_directory.h"
#include "tests/support/frames.h"

namespace platform::sim {
namespace {

TEST(SimMemoryTest, SimulatedPrinterKeepsNoReceivedBytes) {
    SimulationConfig config;
    std::string error;
    ASSERT_TRUE(
        ParseSimulation(R"({"time_scale": 0, "devices": [{"serial": "S1"}]})", config, error))
        << error;
    VirtualClock clock;
    SimBus bus(clock);
    SimRegistry registry;
    ASSERT_TRUE(ApplySimulation(config, bus, registry, error)) << error;
    auto& printer = static_cast<SimPrinter&>(*bus.Devices().at(0));
    SimPrinterDirectory printers(bus);
    const PrinterSurvey survey = printers.Survey();
    ASSERT_TRUE(survey.available.has_value());
    Status status;
    std::unique_ptr<IPrinterPort> port = printers.Open(*survey.available, status);
    ASSERT_NE(port, nullptr);

    const std::string transfer = Frame::Firmware("abc");
    std::uint32_t accepted = 0;
    ASSERT_TRUE(
        port->Write(transfer.data(), static_cast<std::uint32_t>(transfer.size()), accepted).Ok());
    EXPECT_EQ(accepted, transfer.size());
    EXPECT_TRUE(printer.Received().empty());
    EXPECT_TRUE(printer.WriteSizes().empty());
    EXPECT_EQ(printer.FirmwareBytesReceived(), 3u);

    char answer[64] = {};
    std::uint32_t got = 0;
    ASSERT_TRUE(port->Read(answer, sizeof answer, got).Ok());
    EXPECT_EQ(std::string(answer, got), "CHK294,");  // 'a' + 'b' + 'c'
}

}  // namespace
}  // namespace platform::sim
