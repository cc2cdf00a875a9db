// The program on the Windows printer directory: device paths, the pipes
// below them, the registry's installed printers and the Windows 9x case,
// over the simulator's SetupAPI and registry face. The directory's own
// calls (path cutting, queue matching, caps) are tested in platform/windows.
#include "app/update_session.h"
#include "link/printer_table.h"
#include "tests/support/program_fixture.h"

namespace {

using namespace testing_support;

constexpr char kNoPrinter[] = "No card printer connected to USB";
constexpr char kOnlyDevice[] = "Please ensure the card printer is the only USB device connected";

class WindowsDiscoveryTest : public ConnectionTest {
protected:
    WindowsDiscoveryTest() { UseWindowsDirectory(); }

    void SetNtFamily(bool ntFamily) { windowsVersion.ntFamily = ntFamily; }
    // The pipes opened below the device's path.
    std::vector<WString> OpenedPipes(const platform::sim::SimDevice& device) const {
        std::vector<WString> pipes;
        for (const auto& open : device.Opens()) {
            if (open.ok && open.path.size() > 7 &&
                open.path.compare(open.path.size() - 7, 5, u"\\PIPE") == 0) {
                pipes.push_back(open.path);
            }
        }
        return pipes;
    }
};

TEST_F(WindowsDiscoveryTest, OutsideTheNtFamilyAnyVendorIsProbed) {
    SetNtFamily(false);
    platform::sim::SimDevice& mouse = Mouse();
    platform::sim::SimPrinter& printer = AddPrinter("Card Printer 1", "S1");
    // Without a name the probe's device is used: the mouse, which has no
    // pipes.
    EXPECT_FALSE(OpenPrinter());
    ASSERT_FALSE(mouse.Opens().empty());
    EXPECT_EQ(mouse.Opens()[0].path, mouse.Path());
    EXPECT_TRUE(mouse.Opens()[0].ok);
    EXPECT_EQ(Table().Slot(0).installedName, u"Card Printer 1");
    EXPECT_EQ(Table().Slot(1).locator, u"");

    HandOffNames("Card Printer 1");
    EXPECT_TRUE(OpenPrinter());
    EXPECT_EQ(OpenedPipes(printer).size(), 2u);
}

TEST_F(WindowsDiscoveryTest, OutsideTheNtFamilyEveryAttemptWarns) {
    SetNtFamily(false);
    AddPrinter("Card Printer 1", "S1");
    HandOffNames("Card Printer 1");
    EXPECT_TRUE(OpenPrinter());
    EXPECT_TRUE(OpenPrinter());
    EXPECT_EQ(BoxTexts(), std::vector<std::string>(2, kOnlyDevice));
}

TEST_F(WindowsDiscoveryTest, VendorDigitsInUpperCase) {
    platform::sim::PrinterConfig config;
    config.device.pathOverride =
        u"\\\\?\\usb#vid_5E2A&pid_0031#UP1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
    platform::sim::SimPrinter& printer = bus.AddPrinter(config);
    EXPECT_TRUE(OpenPrinter()) << "the probe reads the digits as a number";
    EXPECT_EQ(Table().Slot(0).locator, u"") << "the recording's vendor key is lower case";
    EXPECT_EQ(OpenedPipes(printer).size(), 2u);

    printer.Config().pathOverride =
        u"\\\\?\\usb#VID_5e2a&PID_0031#UP1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
    EXPECT_FALSE(OpenPrinter());
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{kNoPrinter});
}

// Printers plugged in and pulled out are told as WM_DEVICECHANGE tells them:
// every USB device comes and goes, the vendor's alone (its digits in either
// case, as the messages spell paths in capitals) are said.
TEST_F(WindowsDiscoveryTest, ArrivalsAndRemovalsOfTheVendorsDevicesAreTold) {
    platform::sim::SimDevice& mouse = Mouse();
    platform::sim::PrinterConfig capitals;
    capitals.device.pathOverride =
        u"\\\\?\\USB#VID_5E2A&PID_0031#UP1#{A5DCBF10-6530-11D2-901F-00C04FB951ED}";
    platform::sim::SimPrinter& shouting = bus.AddPrinter(capitals);
    platform::sim::SimPrinter& printer = AddPrinter("Card Printer 1", "S1");
    int told = 0;
    std::unique_ptr<platform::IPrinterWatch> watch = services.printers->Watch([&told] { ++told; });
    ASSERT_NE(watch, nullptr);

    mouse.Unplug();
    mouse.Plug();
    EXPECT_EQ(told, 0) << "another vendor's device";
    printer.Unplug();
    shouting.Unplug();
    EXPECT_EQ(told, 2);
    watch.reset();
    printer.Plug();
    EXPECT_EQ(told, 2) << "told after the watch ended";
}

TEST_F(WindowsDiscoveryTest, TableEntryFromTheDevicePath) {
    platform::sim::SimPrinter& printer = AddPrinter("Card Printer 1", "ABC123");
    ASSERT_TRUE(OpenPrinter());
    const platform::AttachedPrinter& entry = Table().Slot(0);
    EXPECT_EQ(entry.locator, printer.Path());
    EXPECT_EQ(entry.productId, u"0031");
    EXPECT_EQ(entry.serial, u"ABC123");
    EXPECT_EQ(entry.installedName, u"Card Printer 1");
    EXPECT_EQ(bus.OpenHandleCount(), 2) << "the two pipes only: the checks closed their handles";
}

TEST_F(WindowsDiscoveryTest, PrinterBehindManyOtherUsbDevicesIsFound) {
    for (int i = 0; i < 14; ++i) Mouse("M" + std::to_string(i));
    AddPrinter("Card Printer 1", "S1");
    HandOffNames("Card Printer 1");
    ASSERT_TRUE(OpenPrinter());
    EXPECT_EQ(Table().Selected(), 0);
    EXPECT_EQ(Table().SelectedName(), u"Card Printer 1");
}

TEST_F(WindowsDiscoveryTest, MorePrintersThanTheTableHoldsStopAtTen) {
    for (int i = 0; i < 12; ++i) AddPrinter("P" + std::to_string(i), "S" + std::to_string(i));
    ASSERT_TRUE(OpenPrinter());
    EXPECT_EQ(Table().Selected(), 10);
    EXPECT_EQ(Table().Slot(9).installedName, u"P9");
    EXPECT_EQ(bus.OpenHandleCount(), 2);
}

TEST_F(WindowsDiscoveryTest, OpenTakesTheNamedPrintersPipes) {
    AddPrinter("Card Printer 1", "S1");
    platform::sim::SimPrinter& second = AddPrinter("Card Printer 2", "S2");
    HandOffNames("Card Printer 2");
    ASSERT_TRUE(OpenPrinter());
    EXPECT_EQ(Table().Selected(), 1);
    EXPECT_EQ(OpenedPipes(second),
              (std::vector<WString>{second.Path() + u"\\PIPE00", second.Path() + u"\\PIPE01"}));
    EXPECT_TRUE(BoxTexts().empty());
}

// The whole way of a refusal on Windows: the OS's ERROR_ACCESS_DENIED, as
// the adapter passes it up, becomes kDenied in the printer directory, and
// the user is told what to fix, not that no printer is there. A printer
// another program holds (ERROR_SHARING_VIOLATION) is no refusal of this user.
TEST_F(WindowsDiscoveryTest, AccessDeniedByTheOsReachesTheUserAsARefusal) {
    platform::sim::SimPrinter& printer = AddPrinter("Card Printer 1", "S1");
    printer.Config().openError = platform::windows::kErrorAccessDenied;
    EXPECT_FALSE(OpenPrinter());
    // What a Windows user can do: no udev rule there.
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{
                              "The card printer cannot be opened: permission denied. Close any "
                              "other program that uses the printer, or run the updater as a user "
                              "who may use the printer, then try again."});
    EXPECT_FALSE(Session().Link().IsOpen());

    printer.Config().openError = platform::windows::kErrorSharingViolation;
    EXPECT_FALSE(OpenPrinter());
    ASSERT_EQ(BoxTexts().size(), 2u);
    EXPECT_EQ(BoxTexts()[1], kNoPrinter);
}

TEST_F(WindowsDiscoveryTest, FirstOfTwoDevicesOfOneInstalledPrinterWins) {
    // One queue whose device instance id holds the prefixes of both devices.
    platform::sim::SimPrinter& first = AddPrinter("", "S1");
    platform::sim::SimPrinter& second = AddPrinter("", "S2");
    const WString usb = u"SYSTEM\\CurrentControlSet\\Enum\\USB\\vid_5e2a&pid_0031\\";
    registry.SetString(usb + u"S1", u"parentIdPrefix", u"7&a1&0");
    registry.SetString(usb + u"S2", u"parentIdPrefix", u"7&b2&0");
    registry.SetString(u"SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\Same\\PnPData",
                       u"DeviceInstanceId", u"USBPRINT\\X\\7&A1&0|7&B2&0");
    HandOffNames("Same");
    ASSERT_TRUE(OpenPrinter());
    EXPECT_EQ(Table().Slot(1).installedName, u"Same");
    EXPECT_EQ(Table().Selected(), 0);
    EXPECT_EQ(OpenedPipes(first).size(), 2u);
    EXPECT_EQ(OpenedPipes(second).size(), 0u);
}

TEST_F(WindowsDiscoveryTest, MissingReadPipeDoesNotConnectUntilItIsThere) {
    platform::sim::SimPrinter& printer = AddPrinter("Card Printer 1", "S1");
    printer.Printer().fault = platform::sim::PrinterFault::kNoReadPipe;
    HandOffNames("Card Printer 1");
    EXPECT_FALSE(OpenPrinter());
    printer.Printer().fault = platform::sim::PrinterFault::kNone;
    EXPECT_TRUE(OpenPrinter());
    EXPECT_EQ(bus.OpenHandleCount(), 2);
}

TEST_F(WindowsDiscoveryTest, OverLongDevicePathIsNotCut) {
    platform::sim::PrinterConfig config;
    config.device.serial = WString(240, u'S');
    bus.AddPrinter(config);
    EXPECT_FALSE(OpenPrinter());
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{kNoPrinter});
    EXPECT_EQ(bus.OpenHandleCount(), 0);
}

}  // namespace
