// Tying a USB device path to its installed printer through the registry.
#include "identify/usb_scanner.h"
#include "tests/support/program_fixture.h"

namespace {

using namespace testing_support;

// The hashes cut this into four pieces; the second and third, vid_5e2a&pid_0003 and
// 5&1a2b3c4d&0&2, are the ones the tests use.
const std::u16string kPath =
    u"\\\\?\\usb#vid_5e2a&pid_0003#5&1a2b3c4d&0&2#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
// Repeats those two pieces of kPath, joined by a backslash. Change both together: the tests that
// expect no name would still pass if the keys drifted apart.
const std::u16string kDeviceKey =
    u"SYSTEM\\CurrentControlSet\\Enum\\USB\\vid_5e2a&pid_0003\\5&1a2b3c4d&0&2";
const std::u16string kPrinters = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Printers";

class QueueMatchingTest : public ProgramTest {
protected:
    // An empty instanceId leaves the printer key without a PnPData subkey. Queues add up within a
    // test.
    void Queue(const std::u16string& name, const std::u16string& instanceId) {
        registry.AddKey(kPrinters + u"\\" + name);
        if (!instanceId.empty()) {
            registry.SetString(kPrinters + u"\\" + name + u"\\PnPData", u"DeviceInstanceId",
                               instanceId);
        }
    }
    CUSBScanner scanner;
};

// The prefix is stored with lower-case letters but must be found in its upper-case form. Two
// queues qualify, and the first one's name is expected.
TEST_F(QueueMatchingTest, PrefixInUpperCaseFindsTheQueue) {
    registry.SetString(kDeviceKey, u"parentIdPrefix", u"7&2f3a5b1&0");
    Queue(u"Network Printer", u"");                  // no PnPData: skipped
    Queue(u"Other", u"USBPRINT\\X\\7&2f3a5b1&0&1");  // only in lower case: no match
    Queue(u"Card Printer 1", u"USBPRINT\\TESSIVONCARD\\7&2F3A5B1&0&1");
    Queue(u"Card Printer 1 (copy)", u"USBPRINT\\TESSIVONCARD\\7&2F3A5B1&0&1");
    EXPECT_EQ(scanner.PrinterNameFromPath(kPath), u"Card Printer 1");
}

TEST_F(QueueMatchingTest, NoPrefixOrNoQueuesGivesNoName) {
    EXPECT_EQ(scanner.PrinterNameFromPath(kPath), u"");
    registry.SetString(kDeviceKey, u"parentIdPrefix", u"");
    Queue(u"Card Printer 1", u"USBPRINT\\TESSIVONCARD\\7&2F3A5B1&0&1");
    EXPECT_EQ(scanner.PrinterNameFromPath(kPath), u"") << "an empty prefix matches nothing";
    // Now the prefix is usable, but the queue's id does not contain it.
    registry.SetString(kDeviceKey, u"parentIdPrefix", u"7&99&0");
    EXPECT_EQ(scanner.PrinterNameFromPath(kPath), u"");
}

// Each id does contain its prefix, and digits and ampersands have no case, so only the lengths
// (128 for the prefix, then 306 for the id) can prevent a match.
TEST_F(QueueMatchingTest, ValuesThatDoNotFitTheirBuffersDoNotMatch) {
    registry.SetString(kDeviceKey, u"parentIdPrefix", std::u16string(128, u'7'));
    Queue(u"Card Printer 1", u"X" + std::u16string(128, u'7'));
    EXPECT_EQ(scanner.PrinterNameFromPath(kPath), u"");
    registry.SetString(kDeviceKey, u"parentIdPrefix", u"7&1&0");
    Queue(u"Long", u"X" + std::u16string(300, u'a') + u"7&1&0");
    EXPECT_EQ(scanner.PrinterNameFromPath(kPath), u"");
}

struct CutCase {
    std::u16string path;
    std::u16string vendorAndProduct;
    std::u16string serial;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in CutCase's namespace; a
// failure then shows the path instead of raw bytes.
void PrintTo(const CutCase& c, std::ostream* os) { *os << testing_support::N(c.path); }

class CutCases : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutCases, CutsAtTheHashes) {
    const DevicePathParts parts = CutDevicePath(GetParam().path);
    EXPECT_EQ(parts.vendorAndProduct, GetParam().vendorAndProduct);
    EXPECT_EQ(parts.instance, GetParam().serial);
    EXPECT_EQ(CUSBScanner().SerialFromPath(GetParam().path), GetParam().serial);
}

// The malformed paths pin exact results: the first part stops at 17 characters, the length of
// vid_5e2a&pid_0003, even across hashes, and a missing last hash gives an empty serial unless the
// second is missing too, as in abc#vid_5e2a.
INSTANTIATE_TEST_SUITE_P(
    Paths, CutCases,
    ::testing::Values(CutCase{kPath, u"vid_5e2a&pid_0003", u"5&1a2b3c4d&0&2"},
                      CutCase{u"abc#vid_5e2a", u"vid_5e2a", u"abc"},
                      CutCase{u"a#vid_5e2a&pid_0003#ABC", u"vid_5e2a&pid_0003", u""},
                      CutCase{u"no hashes in this path at all", u"no hashes in this", u""},
                      CutCase{u"", u"", u""}, CutCase{u"###", u"##", u""}));

}  // namespace
