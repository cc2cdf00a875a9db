// The simulated machine as its one builder puts it together: the printer
// directory reaches the bus's printers, their queues and the clock.
#include "platform/sim/sim_machine.h"

#include <gtest/gtest.h>

namespace platform::sim {
namespace {

TEST(SimMachineTest, BuiltFromASimulationItsDirectoryFindsThePrintersByQueue) {
    SimulationConfig config;
    std::string error;
    ASSERT_TRUE(ParseSimulation(R"({"time_scale": 0.5, "devices": [
        {"vendor": "046d", "product": "c52b", "serial": "X1", "queue": "Not A Printer"},
        {"serial": "P1", "version": "V2.01"},
        {"serial": "P2", "queue": "Card Printer 2"}]})",
                                config, error))
        << error;
    const std::unique_ptr<SimMachine> machine = SimMachine::Build(config, error);
    ASSERT_NE(machine, nullptr) << error;
    EXPECT_DOUBLE_EQ(machine->clock.TimeScale(), 0.5);

    const PrinterSurvey survey = machine->printers.Survey();
    ASSERT_TRUE(survey.available.has_value());
    EXPECT_EQ(survey.available->serial, u"P1") << "the other vendor's device is passed over";
    ASSERT_EQ(survey.recorded.size(), 2u);
    EXPECT_EQ(survey.recorded[0].installedName, u"");
    EXPECT_EQ(survey.recorded[1].installedName, u"Card Printer 2");

    // Added later, a printer is on the same bus and in the same registry.
    machine->AddPrinter({}, u"Card Printer 3");
    EXPECT_EQ(machine->printers.Survey().recorded.size(), 3u);
    EXPECT_NE(machine->registry.OpenLocalMachineKey(
                  u"SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\Card Printer 3"),
              nullptr);
}

TEST(SimMachineTest, AMachineThatCannotBeBuiltSaysWhy) {
    SimulationConfig config;
    std::string error;
    ASSERT_TRUE(
        ParseSimulation(R"({"devices": [{"capture": "no/such/folder/wire.bin"}]})", config, error));
    EXPECT_EQ(SimMachine::Build(config, error), nullptr);
    EXPECT_NE(error.find("devices[0].capture"), std::string::npos) << error;
}

}  // namespace
}  // namespace platform::sim
