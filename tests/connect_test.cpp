// Finding the printers on USB, building the table and opening the pipes of
// the one the hand-off names.
#include "app/hand_off.h"
#include "identify/usb_scanner.h"
#include "link/printer_table.h"
#include "link/usb_device.h"
#include "tests/support/program_fixture.h"

namespace {

using namespace testing_support;
using platform::kInvalidHandle;

constexpr char kNoPrinter[] = "No card printer connected to USB";

class ConnectTest : public ProgramTest {
protected:
    platform::sim::SimDevice& Mouse(const std::string& serial = "M1") {
        platform::sim::DeviceConfig config;
        config.vendorId = 0x046d;
        config.productId = 0xc52b;
        config.serial = W(serial);
        return bus.AddDevice(config);
    }
    std::vector<std::u16string> OpenedPipes(const platform::sim::SimDevice& device) const {
        std::vector<std::u16string> pipes;
        for (const auto& open : device.Opens()) {
            if (open.ok && open.path.size() > 7 &&
                open.path.compare(open.path.size() - 7, 5, u"\\PIPE") == 0) {
                pipes.push_back(open.path);
            }
        }
        return pipes;
    }
    CUSBDevice device;
    CUSBScanner scanner;
};

TEST_F(ConnectTest, ProbeWithoutPrinterTellsTheUser) {
    Mouse();
    std::u16string path;
    EXPECT_EQ(device.IsPrinterPresent(platform::kGuidDevInterfaceUsbDevice, path), 0);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{kNoPrinter});
    EXPECT_EQ(boxes.Shown()[0].caption, u"Firmware Updater");
}

TEST_F(ConnectTest, PrinterThisUserMayNotOpenIsNamedAsSuch) {
    platform::sim::SimPrinter& printer = AddPrinter("Card Printer 1", "S1");
    printer.Config().accessDenied = true;
    std::u16string path;
    EXPECT_EQ(device.IsPrinterPresent(platform::kGuidDevInterfaceUsbDevice, path), 0);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{
                              "The card printer cannot be opened: permission denied. Install the "
                              "udev rule and reconnect the printer."});
}

TEST_F(ConnectTest, PermissionTextOnlyForARefusalOfTheSameRound) {
    // A refused printer, then the printer gone and only a device of another
    // vendor left: no open is tried in the second round, so the refusal of
    // the first must not speak for it.
    platform::sim::SimPrinter& printer = AddPrinter("Card Printer 1", "S1");
    printer.Config().accessDenied = true;
    std::u16string path;
    EXPECT_EQ(device.IsPrinterPresent(platform::kGuidDevInterfaceUsbDevice, path), 0);
    printer.Unplug();
    Mouse();
    EXPECT_EQ(device.IsPrinterPresent(platform::kGuidDevInterfaceUsbDevice, path), 0);
    ASSERT_EQ(BoxTexts().size(), 2u);
    EXPECT_EQ(BoxTexts()[1], kNoPrinter);
}

TEST_F(ConnectTest, ProbeWhenTheDeviceListCannotBeHadSaysNothing) {
    bus.SetListFails(true);
    std::u16string path;
    EXPECT_EQ(device.IsPrinterPresent(platform::kGuidDevInterfaceUsbDevice, path), 0);
    EXPECT_TRUE(BoxTexts().empty());
}

TEST_F(ConnectTest, ProbePassesOverAPrinterHeldByAnotherProgram) {
    platform::sim::SimPrinter& first = AddPrinter("First", "A1");
    platform::sim::SimPrinter& second = AddPrinter("Second", "B2");
    first.Config().heldExclusively = true;
    std::u16string path;
    ASSERT_EQ(device.IsPrinterPresent(platform::kGuidDevInterfaceUsbDevice, path), 1);
    EXPECT_EQ(path, second.Path());
    EXPECT_EQ(bus.OpenHandleCount(), 0) << "the probe closes what it opened";

    int last = 0;
    EXPECT_EQ(scanner.BuildPrinterTable(g_usbPrinters, last, u""), 0);
    EXPECT_EQ(g_usbPrinters[0].strDevicePath, u"") << "nothing recorded";

    // Held with sharing: the probe takes it, the exclusive check still fails.
    first.Config().heldExclusively = false;
    first.Config().busy = true;
    ASSERT_EQ(device.IsPrinterPresent(platform::kGuidDevInterfaceUsbDevice, path), 1);
    EXPECT_EQ(path, first.Path());
    EXPECT_EQ(scanner.BuildPrinterTable(g_usbPrinters, last, u""), 0);
}

TEST_F(ConnectTest, OutsideTheNtFamilyAnyVendorIsProbed) {
    system.ntFamily = false;
    platform::sim::SimDevice& mouse = Mouse();
    AddPrinter("Card Printer 1", "S1");
    std::u16string path;
    g_bNtFamily = false;
    ASSERT_EQ(device.IsPrinterPresent(platform::kGuidDevInterfaceUsbDevice, path), 1);
    EXPECT_EQ(path, mouse.Path());
    int last = 0;
    EXPECT_EQ(scanner.BuildPrinterTable(g_usbPrinters, last, u""), 1);
    EXPECT_EQ(g_usbPrinters[0].strPrinterName, u"Card Printer 1");
    EXPECT_EQ(g_usbPrinters[1].strDevicePath, u"");
}

TEST_F(ConnectTest, VendorDigitsInUpperCase) {
    platform::sim::DeviceConfig upperDigits;
    upperDigits.pathOverride =
        u"\\\\?\\usb#vid_5E2A&pid_0031#UP1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
    platform::sim::PrinterConfig config;
    config.device = upperDigits;
    bus.AddPrinter(config);
    std::u16string path;
    EXPECT_EQ(device.IsPrinterPresent(platform::kGuidDevInterfaceUsbDevice, path), 1);
    int last = 0;
    EXPECT_EQ(scanner.BuildPrinterTable(g_usbPrinters, last, u""), 0) << "vendor key is lower case";

    bus.Devices()[0]->Config().pathOverride =
        u"\\\\?\\usb#VID_5e2a&PID_0031#UP1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
    boxes = platform::sim::ScriptedMessageBoxes();
    EXPECT_EQ(device.IsPrinterPresent(platform::kGuidDevInterfaceUsbDevice, path), 0);
}

TEST_F(ConnectTest, TableEntryFromTheDevicePath) {
    AddPrinter("Card Printer 1", "ABC123");
    int last = 7;
    ASSERT_EQ(scanner.BuildPrinterTable(g_usbPrinters, last, u""), 1);
    EXPECT_EQ(last, 0);
    EXPECT_EQ(g_usbPrinters[0].strProductId, u"0031");
    EXPECT_EQ(g_usbPrinters[0].strSerial, u"ABC123");
    EXPECT_EQ(g_usbPrinters[0].strPrinterName, u"Card Printer 1");
    EXPECT_EQ(g_usbPrinters[0].hDevice, kInvalidHandle);
    EXPECT_EQ(bus.OpenHandleCount(), 0);
}

TEST_F(ConnectTest, LaterBuildWithFewerPrintersKeepsOldEntries) {
    AddPrinter("One", "S1");
    platform::sim::SimPrinter& second = AddPrinter("Two", "S2");
    int last = 0;
    ASSERT_EQ(scanner.BuildPrinterTable(g_usbPrinters, last, u""), 1);
    EXPECT_EQ(last, 1);
    second.Unplug();
    ASSERT_EQ(scanner.BuildPrinterTable(g_usbPrinters, last, u""), 1);
    EXPECT_EQ(last, 0);
    EXPECT_EQ(g_usbPrinters[1].strPrinterName, u"Two");
}

TEST_F(ConnectTest, PrinterBehindManyOtherUsbDevicesIsFound) {
    for (int i = 0; i < 14; ++i) Mouse("M" + std::to_string(i));
    AddPrinter("Card Printer 1", "S1");
    int last = 0;
    ASSERT_EQ(scanner.BuildPrinterTable(g_usbPrinters, last, u""), 1);
    EXPECT_EQ(g_usbPrinters[0].strPrinterName, u"Card Printer 1");
}

TEST_F(ConnectTest, MorePrintersThanTheTableHoldsStopAtTen) {
    for (int i = 0; i < 12; ++i) AddPrinter("P" + std::to_string(i), "S" + std::to_string(i));
    int last = 0;
    EXPECT_EQ(scanner.BuildPrinterTable(g_usbPrinters, last, u""), 0);
    EXPECT_EQ(last, 9);
    EXPECT_EQ(g_usbPrinters[9].strPrinterName, u"P9");
    EXPECT_EQ(bus.OpenHandleCount(), 0);
}

TEST_F(ConnectTest, OpenSelectsTheNamedPrinter) {
    AddPrinter("Card Printer 1", "S1");
    platform::sim::SimPrinter& second = AddPrinter("Card Printer 2", "S2");
    g_strPrinterName = u"Card Printer 2";
    g_bHandOffOpened = true;
    ASSERT_EQ(device.Open(), 1);
    EXPECT_EQ(g_nSelectedPrinter, 1);
    EXPECT_EQ(SelectedPrinterName(), u"Card Printer 2");
    EXPECT_EQ(OpenedPipes(second), (std::vector<std::u16string>{second.Path() + u"\\PIPE00",
                                                                second.Path() + u"\\PIPE01"}));
    for (platform::Handle pipe : {CUSBDevice::s_hWritePipe, CUSBDevice::s_hReadPipe}) {
        platform::CommTimeouts timeouts;
        ASSERT_TRUE(bus.GetCommTimeouts(pipe, timeouts));
        EXPECT_EQ(timeouts.readIntervalTimeout, platform::kMaxDword);
        EXPECT_EQ(timeouts.readTotalTimeoutMultiplier, platform::kMaxDword);
        EXPECT_EQ(timeouts.readTotalTimeoutConstant, 5000u);
        EXPECT_EQ(timeouts.writeTotalTimeoutMultiplier, platform::kMaxDword);
        EXPECT_EQ(timeouts.writeTotalTimeoutConstant, 5000u);
    }
    EXPECT_TRUE(BoxTexts().empty());
}

struct SelectionCase {
    const char* name;
    std::vector<std::string> queues;  // one printer each
    std::u16string handOffName;
    bool handOffOpened;
    int selected;
    int usedPrinter;  // whose pipes opened
};

void PrintTo(const SelectionCase& c, std::ostream* os) { *os << c.name; }

class SelectionCases : public ConnectTest, public ::testing::WithParamInterface<SelectionCase> {};

TEST_P(SelectionCases, PicksThePipesOfTheSelectedPrinter) {
    const SelectionCase& c = GetParam();
    std::vector<platform::sim::SimPrinter*> printers;
    for (std::size_t i = 0; i < c.queues.size(); ++i) {
        printers.push_back(&AddPrinter(c.queues[i], "S" + std::to_string(i)));
    }
    g_strPrinterName = c.handOffName;
    g_bHandOffOpened = c.handOffOpened;
    ASSERT_EQ(device.Open(), 1);
    EXPECT_EQ(g_nSelectedPrinter, c.selected);
    for (std::size_t i = 0; i < printers.size(); ++i) {
        EXPECT_EQ(OpenedPipes(*printers[i]).size(), static_cast<int>(i) == c.usedPrinter ? 2u : 0u)
            << "printer " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SelectionCases,
    ::testing::Values(
        // Without a hand-off the probe's printer is used; the selection ends
        // one past the last entry examined.
        SelectionCase{"NoHandOffNoMatch", {"A", "B"}, u"", false, 2, 0},
        SelectionCase{"NoHandOffMatchesAnUnnamedEntry", {"A", ""}, u"", false, 1, 1}),
    [](const ::testing::TestParamInfo<SelectionCase>& info) { return info.param.name; });

TEST_F(ConnectTest, FirstOfTwoEqualNamesWins) {
    // One queue whose device instance id holds the prefixes of both devices.
    platform::sim::SimPrinter& first = AddPrinter("", "S1");
    platform::sim::SimPrinter& second = AddPrinter("", "S2");
    const std::u16string usb = u"SYSTEM\\CurrentControlSet\\Enum\\USB\\vid_5e2a&pid_0031\\";
    registry.SetString(usb + u"S1", u"parentIdPrefix", u"7&a1&0");
    registry.SetString(usb + u"S2", u"parentIdPrefix", u"7&b2&0");
    registry.SetString(u"SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\Same\\PnPData",
                       u"DeviceInstanceId", u"USBPRINT\\X\\7&A1&0|7&B2&0");
    g_strPrinterName = u"Same";
    g_bHandOffOpened = true;
    ASSERT_EQ(device.Open(), 1);
    EXPECT_EQ(g_usbPrinters[1].strPrinterName, u"Same");
    EXPECT_EQ(g_nSelectedPrinter, 0);
    EXPECT_EQ(OpenedPipes(first).size(), 2u);
    EXPECT_EQ(OpenedPipes(second).size(), 0u);
}

TEST_F(ConnectTest, NamedPrinterMissingEndsTheProgram) {
    AddPrinter("card printer 1", "S1");  // letter case differs: no match
    g_strPrinterName = u"Card Printer 1";
    g_bHandOffOpened = true;
    try {
        device.Open();
        FAIL() << "Open returned";
    } catch (const platform::sim::ProgramEnded& ended) {
        EXPECT_EQ(ended.exitCode, 0);
    }
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0].text,
              u"Unable to connect to printer [Card Printer 1] \n\n make sure that the printer is:\n"
              u"       \u2022 connected to the PC\n"
              u"       \u2022 turned on\n"
              u"       \u2022 not in the middle of a print job\n"
              u"and try again");
    EXPECT_EQ(boxes.Shown()[0].buttons, platform::MbButtons::kOk);
    EXPECT_FALSE(boxes.Shown()[0].ownedByDialog);
}

TEST_F(ConnectTest, FailedBuildWithoutHandOffFallsBackToTheProbe) {
    platform::sim::SimPrinter& printer = AddPrinter("Card Printer 1", "S1");
    printer.Config().busy = true;
    ASSERT_EQ(device.Open(), 1);
    EXPECT_EQ(OpenedPipes(printer).size(), 2u);
}

TEST_F(ConnectTest, MissingReadPipeLeavesTheWritePipeUntilTheNextOpen) {
    platform::sim::SimPrinter& printer = AddPrinter("Card Printer 1", "S1");
    printer.Printer().fault = platform::sim::PrinterFault::kNoReadPipe;
    g_strPrinterName = u"Card Printer 1";
    EXPECT_EQ(device.Open(), 0);
    EXPECT_NE(CUSBDevice::s_hWritePipe, kInvalidHandle);
    EXPECT_EQ(CUSBDevice::s_hReadPipe, kInvalidHandle);
    EXPECT_EQ(bus.OpenHandleCount(), 1);
    printer.Printer().fault = platform::sim::PrinterFault::kNone;
    EXPECT_EQ(device.Open(), 1);
    EXPECT_EQ(bus.OpenHandleCount(), 2);
}

TEST_F(ConnectTest, OutsideTheNtFamilyEveryAttemptWarns) {
    system.ntFamily = false;
    AddPrinter("Card Printer 1", "S1");
    g_strPrinterName = u"Card Printer 1";
    EXPECT_EQ(device.Open(), 1);
    EXPECT_EQ(device.Open(), 1);
    EXPECT_EQ(BoxTexts(),
              std::vector<std::string>(
                  2, "Please ensure the card printer is the only USB device connected"));
}

TEST_F(ConnectTest, OverLongDevicePathIsNotCut) {
    platform::sim::PrinterConfig config;
    config.device.serial = std::u16string(240, u'S');
    bus.AddPrinter(config);
    EXPECT_EQ(device.Open(), 0);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{kNoPrinter});
    EXPECT_EQ(bus.OpenHandleCount(), 0);
}

TEST_F(ConnectTest, SelectionOutsideTheTableReadsNoName) {
    g_usbPrinters[9].strPrinterName = u"Last";
    g_nSelectedPrinter = 10;
    EXPECT_EQ(SelectedPrinterName(), u"");
    g_nSelectedPrinter = 9;
    EXPECT_EQ(SelectedPrinterName(), u"Last");
}

}  // namespace
