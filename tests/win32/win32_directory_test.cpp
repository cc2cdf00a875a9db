// The Windows printer directory on the real enumeration, registry and OS
// version: SetupAPI lists the USB devices of data/machine.reg and the
// installed printers' keys are read through the Win32 registry. Pipes
// cannot reach a printer under Wine, so simulated printers with the same
// device paths stand behind the device I/O.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/sim/sim_bus.h"
#include "platform/sim/sim_clock.h"
#include "platform/win32/win32_backend.h"
#include "platform/windows/installed_printers.h"
#include "platform/windows/windows_directory.h"

namespace {

using platform::WString;
using tessivon::ErrorKind;

// Each path below has the same shape: a prefix, the vendor and product ids, an instance part and
// this interface class, with # between them.
const WString kGuid = u"#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
const WString kFrontDesk = u"\\\\?\\usb#vid_5e2a&pid_0031#testsn01" + kGuid;
const WString kBackOffice = u"\\\\?\\usb#vid_5e2a&pid_0032#testsn02" + kGuid;
// Another vendor's device. Its instance part is not a serial number: Windows makes up such an id,
// with ampersands in it, when a USB device reports none.
const WString kMouse = u"\\\\?\\usb#vid_046d&pid_c077#5&1a2b3c&0&1" + kGuid;

// Narrows text for comparing and printing. A character from 0x80 up turns into ?, so it shows in a
// failure message instead of being cut to some other byte.
std::string N(const WString& text) {
    std::string out;
    for (char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}

class Win32DirectoryTest : public ::testing::Test {
protected:
    // A simulated printer at the path the enumeration reports.
    platform::sim::SimPrinter& Plug(const WString& serial, std::uint16_t product) {
        platform::sim::PrinterConfig config;
        // Serial and product tie the simulated printer to a listed path: testsn01 with 0x0031
        // stands behind kFrontDesk. The other settings keep their defaults.
        config.device.serial = serial;
        config.device.productId = product;
        return bus.AddPrinter(config);
    }

    // The order of the members matters: bus is built on clock, and directory on the four members
    // above it, so each must exist first and outlive its user.
    platform::sim::VirtualClock clock;
    platform::sim::SimBus bus{clock};
    platform::win32::Win32DeviceSetup setup;
    platform::win32::Win32Registry registry;
    platform::win32::Win32Version version;
    platform::windows::WindowsPrinterDirectory directory{setup, bus, registry, version};
};

TEST_F(Win32DirectoryTest, InstalledNamesComeFromTheRegistry) {
    struct Case {
        WString path;
        const char* name;
    } cases[] = {
        {kFrontDesk, "Card Printer Front Desk"},
        {kBackOffice, "Card Printer Back Office"},
        {kMouse, ""},  // has a prefix, but no queue hangs off it
        {u"\\\\?\\usb#vid_5e2a&pid_0031#unknown" + kGuid, ""},  // no device key
    };
    // The last path shares vendor and product with kFrontDesk but expects no name, so a match on
    // those ids alone would fail here.
    for (const Case& c : cases) {
        EXPECT_EQ(N(platform::windows::InstalledPrinterName(registry, c.path)), c.name)
            << N(c.path);
    }
    // The serial is the text between the second and third #.
    EXPECT_EQ(platform::windows::SerialFromPath(kFrontDesk), u"testsn01");
}

TEST_F(Win32DirectoryTest, SurveyRecordsEveryPrinterOfTheVendor) {
    Plug(u"testsn01", 0x0031);
    Plug(u"testsn02", 0x0032);
    EXPECT_TRUE(directory.TellsVendorsApart());
    const platform::PrinterSurvey survey = directory.Survey();
    ASSERT_TRUE(survey.available);
    // The mouse is in the machine's device list too, so the survey has to pass over it.
    EXPECT_NE(survey.available->locator, kMouse);
    std::vector<std::string> rows;
    for (const platform::AttachedPrinter& e : survey.recorded) {
        rows.push_back(N(e.productId) + "|" + N(e.serial) + "|" + N(e.installedName));
    }
    // Sorting keeps the order of enumeration out of the comparison.
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (std::vector<std::string>{"0031|testsn01|Card Printer Front Desk",
                                              "0032|testsn02|Card Printer Back Office"}));
    EXPECT_EQ(bus.OpenHandleCount(), 0);
}

TEST_F(Win32DirectoryTest, OpensThePipesOfTheRecordedPrinter) {
    Plug(u"testsn01", 0x0031);
    platform::sim::SimPrinter& backOffice = Plug(u"testsn02", 0x0032);
    const platform::PrinterSurvey survey = directory.Survey();
    const auto found = std::find_if(survey.recorded.begin(), survey.recorded.end(),
                                    [](const platform::AttachedPrinter& e) {
                                        return e.installedName == u"Card Printer Back Office";
                                    });
    // Must stop the test here, since found is dereferenced below.
    ASSERT_NE(found, survey.recorded.end());
    tessivon::Status status;
    std::unique_ptr<platform::IPrinterPort> port = directory.Open(*found, status);
    ASSERT_TRUE(port);
    // Counted on this one printer, so a port opened to the front desk would give 0.
    EXPECT_EQ(backOffice.OpenHandleCount(), 2);
    port.reset();
    EXPECT_EQ(bus.OpenHandleCount(), 0);
}

TEST_F(Win32DirectoryTest, ListedDevicesThatDoNotOpenAreNoPrinter) {
    // Nothing is plugged into the bus, so the listed paths have no printer behind them and the
    // survey must give a reason instead of a locator.
    const platform::PrinterSurvey survey = directory.Survey();
    EXPECT_FALSE(survey.available);
    EXPECT_EQ(survey.unavailableReason, ErrorKind::kGone);
}

}  // namespace
