// The program's own logic on the real Windows enumeration and registry:
// SetupAPI lists the USB devices of data/machine.reg, printer-queue matching
// reads its printer keys through the Win32 registry back end. Pipes cannot
// reach a printer under Wine, so simulated printers with the same device
// paths stand behind the enumeration.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/pellaton_dlg.h"
#include "identify/usb_scanner.h"
#include "link/printer_table.h"
#include "platform/win32/win32_backend.h"
#include "tests/support/program_fixture.h"

namespace {

using testing_support::N;
using testing_support::W;

const platform::WString kGuid = u"#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
const platform::WString kFrontDesk = u"\\\\?\\usb#vid_5e2a&pid_0031#testsn01" + kGuid;
const platform::WString kBackOffice = u"\\\\?\\usb#vid_5e2a&pid_0032#testsn02" + kGuid;
const platform::WString kMouse = u"\\\\?\\usb#vid_046d&pid_c077#5&1a2b3c&0&1" + kGuid;

class RealEnumerationTest : public testing_support::ProgramTest {
protected:
    RealEnumerationTest() {
        platform::Services services = platform::Current();
        services.deviceSetup = &m_setup;
        services.registry = &m_registry;
        platform::Install(services);
    }

    // A simulated printer at the path the enumeration reports.
    platform::sim::SimPrinter& Plug(const platform::WString& serial, std::uint16_t product) {
        platform::sim::PrinterConfig config;
        config.device.serial = serial;
        config.device.productId = product;
        return bus.AddPrinter(config);
    }

    platform::win32::CWin32DeviceSetup m_setup;
    platform::win32::CWin32Registry m_registry;
};

TEST_F(RealEnumerationTest, QueueNamesComeFromTheRegistry) {
    CUSBScanner scanner;
    struct Case {
        platform::WString path;
        const char* name;
    } cases[] = {
        {kFrontDesk, "Card Printer Front Desk"},
        {kBackOffice, "Card Printer Back Office"},
        {kMouse, ""},  // has a prefix, but no queue hangs off it
        {u"\\\\?\\usb#vid_5e2a&pid_0031#unknown" + kGuid, ""},  // no device key
    };
    for (const Case& c : cases) {
        EXPECT_EQ(N(scanner.PrinterNameFromPath(c.path)), c.name) << N(c.path);
    }
    EXPECT_EQ(scanner.SerialFromPath(kFrontDesk), u"testsn01");
}

TEST_F(RealEnumerationTest, TableListsEveryPrinterOfTheVendor) {
    Plug(u"testsn01", 0x0031);
    Plug(u"testsn02", 0x0032);
    CUSBScanner scanner;
    int last = 0;
    ASSERT_EQ(scanner.BuildPrinterTable(g_usbPrinters, last, u""), 1);
    ASSERT_EQ(last, 1);
    std::vector<std::string> rows;
    for (int i = 0; i <= last; ++i) {
        const USBPrinterEntry& e = g_usbPrinters[i];
        rows.push_back(N(e.strProductId) + "|" + N(e.strSerial) + "|" + N(e.strPrinterName));
    }
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (std::vector<std::string>{"0031|testsn01|Card Printer Front Desk",
                                              "0032|testsn02|Card Printer Back Office"}));
    EXPECT_EQ(bus.OpenHandleCount(), 0);
}

TEST_F(RealEnumerationTest, UpdatesTheNamedPrinter) {
    platform::sim::SimPrinter& frontDesk = Plug(u"testsn01", 0x0031);
    platform::sim::SimPrinter& backOffice = Plug(u"testsn02", 0x0032);
    WriteHandOffFor("Card Printer Back Office");
    WriteUpdateFile("E2.10\r\nfw.bin\r\n");
    WriteFirmware("fw.bin", std::string(3000, '\x5A'));
    dialogs.QueueCommand(IDC_UPDATE);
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
