// The whole program on the real Windows enumeration and registry:
// SetupAPI lists the USB devices of data/machine.reg, printer-queue matching
// reads its printer keys through the Win32 registry back end. Pipes cannot
// reach a printer under Wine, so simulated printers with the same device
// paths stand behind the enumeration.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/dialog_description.h"
#include "platform/win32/win32_backend.h"
#include "platform/windows/windows_directory.h"
#include "tests/support/program_fixture.h"

namespace {

class RealEnumerationTest : public testing_support::ProgramTest {
protected:
    RealEnumerationTest() { services.printers = &m_printers; }

    // A simulated printer at the path the enumeration reports.
    platform::sim::SimPrinter& Plug(const platform::WString& serial, std::uint16_t product) {
        platform::sim::PrinterConfig config;
        config.device.serial = serial;
        config.device.productId = product;
        return bus.AddPrinter(config);
    }

    platform::win32::Win32DeviceSetup m_setup;
    platform::win32::Win32Registry m_registry;
    // The Windows discovery over the real list and registry; the pipes are
    // the simulated printers'.
    platform::windows::WindowsPrinterDirectory m_printers{m_setup, bus, m_registry, windowsVersion};
};

TEST_F(RealEnumerationTest, UpdatesTheNamedPrinter) {
    platform::sim::SimPrinter& frontDesk = Plug(u"testsn01", 0x0031);
    platform::sim::SimPrinter& backOffice = Plug(u"testsn02", 0x0032);
    WriteHandOffFor("Card Printer Back Office");
    WriteUpdateFile("E2.10\r\nfw.bin\r\n");
    WriteFirmware("fw.bin", std::string(3000, '\x5A'));
    dialogs.QueueCommand(platform::control::kUpdate);
    EXPECT_EQ(RunProgram(), std::nullopt);
    EXPECT_TRUE(backOffice.UpgradeOrdered());
    EXPECT_EQ(backOffice.FirmwareBytesReceived(), 3000u);
    EXPECT_TRUE(frontDesk.Received().empty());
    EXPECT_EQ(ResultFile(), "Card Printer Back Office~updated");
}

TEST_F(RealEnumerationTest, QueueWithoutItsPrinterEndsTheProgram) {
    Plug(u"testsn01", 0x0031);
    WriteHandOffFor("Card Printer Back Office");
    EXPECT_EQ(RunProgram(), 0);
    ASSERT_EQ(BoxTexts().size(), 1u);
    EXPECT_EQ(BoxTexts()[0].rfind("Unable to connect to printer [Card Printer Back Office]", 0),
              0u);
    EXPECT_EQ(ResultFile(), std::nullopt);
}

}  // namespace
