// Tying a USB device path to its installed printer through the registry.
#include "platform/windows/installed_printers.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "platform/sim/sim_registry.h"

namespace {

using platform::WString;
using platform::windows::CutDevicePath;
using platform::windows::DevicePathParts;
using platform::windows::InstalledPrinterName;
using platform::windows::SerialFromPath;

const WString kPath =
    u"\\\\?\\usb#vid_5e2a&pid_0003#5&1a2b3c4d&0&2#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
// Must spell the key the lookup builds from kPath: the 17 characters after its first "#", a
// backslash, then the text between the second and third "#". Change either constant and the other
// has to follow.
const WString kDeviceKey =
    u"SYSTEM\\CurrentControlSet\\Enum\\USB\\vid_5e2a&pid_0003\\5&1a2b3c4d&0&2";
const WString kPrinters = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Printers";

class InstalledPrinterTest : public ::testing::Test {
protected:
    // An empty `instanceId` leaves the queue without a PnPData key.
    void Queue(const WString& name, const WString& instanceId) {
        registry.AddKey(kPrinters + u"\\" + name);
        if (!instanceId.empty()) {
            registry.SetString(kPrinters + u"\\" + name + u"\\PnPData", u"DeviceInstanceId",
                               instanceId);
        }
    }
    WString Name() { return InstalledPrinterName(registry, kPath); }

    platform::sim::SimRegistry registry;
};

// The lookup upper-cases the stored prefix to "7&2F3A5B1&0" and searches case-sensitively. The
// last two queues both contain it, and the first one enumerated is returned.
TEST_F(InstalledPrinterTest, PrefixInUpperCaseFindsTheQueue) {
    registry.SetString(kDeviceKey, u"parentIdPrefix", u"7&2f3a5b1&0");
    Queue(u"Network Printer", u"");                  // no PnPData: skipped
    Queue(u"Other", u"USBPRINT\\X\\7&2f3a5b1&0&1");  // only in lower case: no match
    Queue(u"Card Printer 1", u"USBPRINT\\TESSIVONCARD\\7&2F3A5B1&0&1");
    Queue(u"Card Printer 1 (copy)", u"USBPRINT\\TESSIVONCARD\\7&2F3A5B1&0&1");
    EXPECT_EQ(Name(), u"Card Printer 1");
}

TEST_F(InstalledPrinterTest, NoPrefixOrNoQueuesGivesNoName) {
    EXPECT_EQ(Name(), u"");
    // An empty search string is found at position 0 of every string, so without the lookup's own
    // check for an empty prefix this queue would be returned.
    registry.SetString(kDeviceKey, u"parentIdPrefix", u"");
    Queue(u"Card Printer 1", u"USBPRINT\\TESSIVONCARD\\7&2F3A5B1&0&1");
    EXPECT_EQ(Name(), u"") << "an empty prefix matches nothing";
    registry.SetString(kDeviceKey, u"parentIdPrefix", u"7&99&0");
    EXPECT_EQ(Name(), u"");
}

TEST_F(InstalledPrinterTest, ValuesThatDoNotFitTheirBuffersDoNotMatch) {
    // 128 characters and the terminator take 258 bytes, over the 256 allowed for the prefix. The
    // queue's id does contain the prefix, so only the size can prevent a match.
    registry.SetString(kDeviceKey, u"parentIdPrefix", WString(128, u'7'));
    Queue(u"Card Printer 1", u"X" + WString(128, u'7'));
    EXPECT_EQ(Name(), u"");
    registry.SetString(kDeviceKey, u"parentIdPrefix", u"7&1&0");
    // 306 characters and the terminator take 614 bytes, over the 512 allowed for an instance id.
    Queue(u"Long", u"X" + WString(300, u'a') + u"7&1&0");
    EXPECT_EQ(Name(), u"");
}

// Keys that cannot be opened count as missing: the device's own key, the
// printers' list, one printer's PnPData (that printer is passed over).
TEST_F(InstalledPrinterTest, KeysThatFailToOpenAreMissing) {
    registry.SetString(kDeviceKey, u"parentIdPrefix", u"7&1&0");
    Queue(u"Held", u"USBPRINT\\X\\7&1&0&1");
    Queue(u"Card Printer 1", u"USBPRINT\\X\\7&1&0&1");
    registry.SetOpenFails(kPrinters + u"\\Held\\PnPData", true);
    EXPECT_EQ(Name(), u"Card Printer 1");
    registry.SetOpenFails(kPrinters, true);
    EXPECT_EQ(Name(), u"");
    // The printers' list opens again, so the empty name below can come only from the device's key.
    registry.SetOpenFails(kPrinters, false);
    registry.SetOpenFails(kDeviceKey, true);
    EXPECT_EQ(Name(), u"");
}

struct CutCase {
    WString path;
    WString vendorAndProduct;
    WString serial;
};

void PrintTo(const CutCase& c, std::ostream* os) {
    for (char16_t ch : c.path) *os << (ch < 0x80 ? static_cast<char>(ch) : '?');
}

class CutCases : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutCases, CutsAtTheHashes) {
    const DevicePathParts parts = CutDevicePath(GetParam().path);
    EXPECT_EQ(parts.vendorAndProduct, GetParam().vendorAndProduct);
    EXPECT_EQ(parts.instance, GetParam().serial);
    EXPECT_EQ(SerialFromPath(GetParam().path), GetParam().serial);
}

// In "abc#vid_5e2a" the second "#" is missing (-1), so the search for the third restarts at 0 and
// finds index 3: length 3 - (-1) - 1 = 3 from the start gives "abc". With the third missing, the
// length is negative and the serial is empty; in "###" it is 2 - 1 - 1 = 0.
INSTANTIATE_TEST_SUITE_P(
    Paths, CutCases,
    ::testing::Values(CutCase{kPath, u"vid_5e2a&pid_0003", u"5&1a2b3c4d&0&2"},
                      CutCase{u"abc#vid_5e2a", u"vid_5e2a", u"abc"},
                      CutCase{u"a#vid_5e2a&pid_0003#ABC", u"vid_5e2a&pid_0003", u""},
                      CutCase{u"no hashes in this path at all", u"no hashes in this", u""},
                      CutCase{u"", u"", u""}, CutCase{u"###", u"##", u""}));

}  // namespace
