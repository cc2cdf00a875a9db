// The Windows printer directory over the simulator's Windows face: which
// device the probe takes, what the recording holds, the pipes it opens, and
// the order of the OS calls behind each.
#include "platform/windows/windows_directory.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/sim/sim_machine.h"
#include "platform/sim/sim_windows_version.h"

namespace {

using platform::Handle;
using platform::kInvalidHandle;
using platform::WString;
using platform::sim::DeviceConfig;
using platform::sim::PrinterConfig;
using platform::sim::SimDevice;
using platform::sim::SimPrinter;
using tessivon::ErrorKind;
using tessivon::Status;
namespace win = platform::windows;

constexpr char16_t kGuidSuffix[] = u"#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";

std::string N(const WString& text) {
    std::string out;
    for (char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}

WString W(const std::string& text) { return WString(text.begin(), text.end()); }

// The simulated bus, with every call of the directory written down in the
// order it came, so that a test can hold the directory to the OS calls of
// the discovery it replaces.
class RecordingBus : public win::IDeviceSetup, public win::IDeviceIo {
public:
    explicit RecordingBus(platform::sim::SimBus& bus) : m_bus(bus) {}

    std::vector<std::string> calls;

    class List : public win::IDeviceInterfaceList {
    public:
        List(std::unique_ptr<win::IDeviceInterfaceList> inner, std::vector<std::string>& calls)
            : m_inner(std::move(inner)), m_calls(calls) {}
        ~List() override { m_calls.push_back("release list"); }
        win::EnumResult EnumInterface(std::uint32_t index) override {
            m_calls.push_back("enum " + std::to_string(index));
            return m_inner->EnumInterface(index);
        }
        bool GetInterfacePath(std::uint32_t index, WString& path) override {
            m_calls.push_back("path " + std::to_string(index));
            return m_inner->GetInterfacePath(index, path);
        }

    private:
        std::unique_ptr<win::IDeviceInterfaceList> m_inner;
        std::vector<std::string>& m_calls;
    };

    std::unique_ptr<win::IDeviceInterfaceList> GetPresentInterfaces(
        const win::InterfaceClassGuid& interfaceClass) override {
        calls.push_back("list");
        auto inner = m_bus.GetPresentInterfaces(interfaceClass);
        if (!inner) return nullptr;
        return std::make_unique<List>(std::move(inner), calls);
    }
    win::DeviceOpening OpenExisting(const WString& path, unsigned access, unsigned share) override {
        const win::DeviceOpening opening = m_bus.OpenExisting(path, access, share);
        const Handle handle = opening.handle;
        calls.push_back("open " + N(Tail(path)) + " a" + std::to_string(access) + " s" +
                        std::to_string(share) + (handle == kInvalidHandle ? " fails" : ""));
        if (handle != kInvalidHandle) m_names[handle] = N(Tail(path));
        return opening;
    }
    win::DeviceStatus Read(Handle handle, void* buffer, std::uint32_t capacity,
                           std::uint32_t& received) override {
        calls.push_back("read " + m_names[handle] + " " + std::to_string(capacity));
        return m_bus.Read(handle, buffer, capacity, received);
    }
    win::DeviceStatus Write(Handle handle, const void* buffer, std::uint32_t length,
                            std::uint32_t& accepted) override {
        calls.push_back("write " + m_names[handle] + " " + std::to_string(length));
        return m_bus.Write(handle, buffer, length, accepted);
    }
    void BeginQueuedWrites(Handle handle) override {
        calls.push_back("begin queue " + m_names[handle]);
    }
    win::DeviceStatus EndQueuedWrites(Handle handle) override {
        calls.push_back("end queue " + m_names[handle]);
        return {endQueueSucceeds ? win::kNoSystemError : win::kErrorIoDevice};
    }
    bool Close(Handle handle) override {
        calls.push_back("close " + m_names[handle]);
        return m_bus.Close(handle);
    }
    bool GetCommTimeouts(Handle handle, win::CommTimeouts& timeouts) override {
        calls.push_back("get timeouts " + m_names[handle]);
        return m_bus.GetCommTimeouts(handle, timeouts);
    }
    bool SetCommTimeouts(Handle handle, const win::CommTimeouts& timeouts) override {
        calls.push_back("set timeouts " + m_names[handle]);
        lastTimeouts = timeouts;
        return m_bus.SetCommTimeouts(handle, timeouts);
    }

    win::CommTimeouts lastTimeouts;
    bool endQueueSucceeds = true;

private:
    // A device path is long: the calls name it by what follows "pid_xxxx#".
    static WString Tail(const WString& path) {
        const std::size_t hash = path.find(u'#');
        const std::size_t second = hash == WString::npos ? hash : path.find(u'#', hash + 1);
        WString tail = second == WString::npos ? path : path.substr(second + 1);
        const std::size_t guid = tail.find(kGuidSuffix);
        if (guid != WString::npos)
            tail.erase(guid, std::char_traits<char16_t>::length(kGuidSuffix));
        return tail;
    }

    platform::sim::SimBus& m_bus;
    std::map<Handle, std::string> m_names;
};

class WindowsDirectoryTest : public ::testing::Test {
protected:
    SimPrinter& AddPrinter(const std::string& queue, const std::string& serial) {
        PrinterConfig config;
        config.device.serial = W(serial);
        return machine.AddPrinter(config, W(queue));
    }
    SimDevice& Mouse(const std::string& serial = "M1") {
        DeviceConfig config;
        config.vendorId = 0x046d;
        config.productId = 0xc52b;
        config.serial = W(serial);
        return bus.AddDevice(config);
    }
    // A device whose path is exactly `path`.
    SimDevice& DeviceAt(const WString& path) {
        DeviceConfig config;
        config.pathOverride = path;
        return bus.AddDevice(config);
    }
    static std::vector<std::string> Names(const std::vector<platform::AttachedPrinter>& printers) {
        std::vector<std::string> names;
        for (const auto& printer : printers) names.push_back(N(printer.installedName));
        return names;
    }

    // The simulated machine's clock, bus and registry, with the Windows face
    // of its bus recorded.
    platform::sim::SimMachine machine;
    platform::sim::VirtualClock& clock = machine.clock;
    platform::sim::SimBus& bus = machine.bus;
    RecordingBus recording{bus};
    platform::sim::SimRegistry& registry = machine.registry;
    platform::sim::SimWindowsVersion version;
    win::WindowsPrinterDirectory directory{recording, recording, registry, version};
};

// ---------- the probe ----------

TEST_F(WindowsDirectoryTest, WhyNoPrinterIsAvailable) {
    Mouse();
    platform::PrinterSurvey survey = directory.Survey();
    EXPECT_FALSE(survey.available);
    EXPECT_EQ(survey.unavailableReason, ErrorKind::kGone);
    EXPECT_TRUE(survey.recorded.empty());

    SimPrinter& printer = AddPrinter("Card Printer 1", "S1");
    printer.Config().accessDenied = true;
    survey = directory.Survey();
    EXPECT_FALSE(survey.available);
    EXPECT_EQ(survey.unavailableReason, ErrorKind::kDenied);

    // The printer gone and only a device of another vendor left: no open is
    // tried, so the refusal of the survey before must not speak for it.
    printer.Unplug();
    survey = directory.Survey();
    EXPECT_EQ(survey.unavailableReason, ErrorKind::kGone);

    bus.SetListFails(true);
    survey = directory.Survey();
    EXPECT_FALSE(survey.available);
    EXPECT_EQ(survey.unavailableReason, ErrorKind::kFailed);
    EXPECT_EQ(bus.OpenHandleCount(), 0);
}

TEST_F(WindowsDirectoryTest, ProbePassesOverAPrinterHeldByAnotherProgram) {
    SimPrinter& first = AddPrinter("First", "A1");
    SimPrinter& second = AddPrinter("Second", "B2");
    first.Config().heldExclusively = true;
    platform::PrinterSurvey survey = directory.Survey();
    ASSERT_TRUE(survey.available);
    EXPECT_EQ(survey.available->locator, second.Path());
    EXPECT_TRUE(survey.recorded.empty()) << "the first printer's exclusive check fails";
    EXPECT_EQ(survey.available->installedName, u"") << "only a recorded printer has its name";
    EXPECT_EQ(bus.OpenHandleCount(), 0) << "the probe and the checks close what they opened";

    // Held with sharing: the probe takes it, the exclusive check still fails.
    first.Config().heldExclusively = false;
    first.Config().busy = true;
    survey = directory.Survey();
    ASSERT_TRUE(survey.available);
    EXPECT_EQ(survey.available->locator, first.Path());
    EXPECT_TRUE(survey.recorded.empty());
}

// Outside the NT family the probe takes any vendor's device; the recording
// still looks for the vendor's paths. The question is asked once per
// connection attempt, and the survey acts on the latest answer.
TEST_F(WindowsDirectoryTest, OutsideTheNtFamilyAnyVendorIsProbed) {
    version.ntFamily = false;
    SimDevice& mouse = Mouse();
    AddPrinter("Card Printer 1", "S1");
    EXPECT_FALSE(directory.TellsVendorsApart());
    platform::PrinterSurvey survey = directory.Survey();
    ASSERT_TRUE(survey.available);
    EXPECT_EQ(survey.available->locator, mouse.Path());
    EXPECT_EQ(Names(survey.recorded), std::vector<std::string>{"Card Printer 1"});
    EXPECT_EQ(version.Questions(), 1);

    version.ntFamily = true;
    survey = directory.Survey();
    EXPECT_EQ(survey.available->locator, mouse.Path()) << "the latest answer still holds";
    EXPECT_TRUE(directory.TellsVendorsApart());
    survey = directory.Survey();
    EXPECT_NE(survey.available->locator, mouse.Path());
    EXPECT_EQ(version.Questions(), 2);
}

TEST_F(WindowsDirectoryTest, SurveyBeforeAnyQuestionAsksItself) {
    version.ntFamily = false;
    SimDevice& mouse = Mouse();
    ASSERT_TRUE(directory.Survey().available);
    EXPECT_EQ(version.Questions(), 1);
    EXPECT_EQ(directory.Survey().available->locator, mouse.Path());
    EXPECT_EQ(version.Questions(), 1);
}

TEST_F(WindowsDirectoryTest, VendorDigitsInUpperCase) {
    SimDevice& device = DeviceAt(WString(u"\\\\?\\usb#vid_5E2A&pid_0031#UP1") + kGuidSuffix);
    platform::PrinterSurvey survey = directory.Survey();
    ASSERT_TRUE(survey.available) << "the probe reads the digits as a number";
    EXPECT_TRUE(survey.recorded.empty()) << "the recording's vendor key is lower case";

    device.Config().pathOverride = WString(u"\\\\?\\usb#VID_5e2a&PID_0031#UP1") + kGuidSuffix;
    EXPECT_FALSE(directory.Survey().available) << "the probe's \"vid_\" is lower case";
}

// The probe skips an index that fails to enumerate or whose path cannot be
// read; the recording's list ends at such an index, or fails as a whole.
TEST_F(WindowsDirectoryTest, ListFailuresAtOneIndex) {
    AddPrinter("One", "S1");
    SimPrinter& second = AddPrinter("Two", "S2");
    bus.SetEnumFails(0);
    platform::PrinterSurvey survey = directory.Survey();
    ASSERT_TRUE(survey.available);
    EXPECT_EQ(survey.available->locator, second.Path());
    EXPECT_TRUE(survey.recorded.empty());

    platform::sim::SimBus other(clock);
    RecordingBus otherRecording(other);
    win::WindowsPrinterDirectory otherDirectory(otherRecording, otherRecording, registry, version);
    PrinterConfig config;
    config.device.serial = u"S1";
    other.AddPrinter(config);
    config.device.serial = u"S2";
    SimPrinter& reachable = other.AddPrinter(config);
    other.SetPathReadFails(0);
    survey = otherDirectory.Survey();
    ASSERT_TRUE(survey.available);
    EXPECT_EQ(survey.available->locator, reachable.Path());
    EXPECT_TRUE(survey.recorded.empty());
}

struct PathLengthCase {
    const char* what;
    std::size_t length;  // of the device path
    bool vendor;         // a path of the vendor (else of a mouse, before a printer)
    bool available;
    std::size_t recorded;
};

void PrintTo(const PathLengthCase& c, std::ostream* os) { *os << c.what; }

class PathLengthCases : public WindowsDirectoryTest,
                        public ::testing::WithParamInterface<PathLengthCase> {};

// A path is never cut: the probe passes over one that does not fit its
// buffer, and a path too long for the recording's buffer ends the recording
// before anything is recorded.
TEST_P(PathLengthCases, PathsAreNeverCut) {
    const PathLengthCase& c = GetParam();
    const WString start =
        c.vendor ? u"\\\\?\\usb#vid_5e2a&pid_0031#" : u"\\\\?\\usb#vid_046d&pid_c52b#";
    const std::size_t fixed = start.size() + std::char_traits<char16_t>::length(kGuidSuffix);
    ASSERT_GT(c.length, fixed);
    SimDevice& device = DeviceAt(start + WString(c.length - fixed, u'S') + kGuidSuffix);
    ASSERT_EQ(device.Path().size(), c.length);
    if (!c.vendor) AddPrinter("Card Printer 1", "S1");
    const platform::PrinterSurvey survey = directory.Survey();
    EXPECT_EQ(survey.available.has_value(), c.available);
    EXPECT_EQ(survey.recorded.size(), c.recorded);
    EXPECT_EQ(bus.OpenHandleCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, PathLengthCases,
    ::testing::Values(
        PathLengthCase{"vendor path filling the probe's buffer", 255, true, true, 1},
        PathLengthCase{"vendor path one over the probe's buffer", 256, true, false, 0},
        PathLengthCase{"other path filling the recording's buffer", 511, false, true, 1},
        PathLengthCase{"other path one over the recording's buffer", 512, false, true, 0}));

// ---------- the recording ----------

TEST_F(WindowsDirectoryTest, RecordedEntryFromTheDevicePath) {
    AddPrinter("Card Printer 1", "ABC123");
    const platform::PrinterSurvey survey = directory.Survey();
    ASSERT_EQ(survey.recorded.size(), 1u);
    const platform::AttachedPrinter& entry = survey.recorded[0];
    EXPECT_EQ(entry.locator, bus.Devices()[0]->Path());
    EXPECT_EQ(entry.productId, u"0031");
    EXPECT_EQ(entry.serial, u"ABC123");
    EXPECT_EQ(entry.installedName, u"Card Printer 1");
    ASSERT_TRUE(survey.available);
    EXPECT_EQ(survey.available->locator, entry.locator);
    EXPECT_EQ(survey.available->productId, u"0031");
    EXPECT_EQ(survey.available->serial, u"ABC123");
    EXPECT_EQ(survey.available->installedName, u"Card Printer 1");
    EXPECT_EQ(bus.OpenHandleCount(), 0);
}

TEST_F(WindowsDirectoryTest, PrinterBehindManyOtherUsbDevicesIsRecorded) {
    for (int i = 0; i < 14; ++i) Mouse("M" + std::to_string(i));
    AddPrinter("Card Printer 1", "S1");
    EXPECT_EQ(Names(directory.Survey().recorded), std::vector<std::string>{"Card Printer 1"});
}

TEST_F(WindowsDirectoryTest, MorePrintersThanTheTableHoldsStopAtTen) {
    for (int i = 0; i < 12; ++i) AddPrinter("P" + std::to_string(i), "S" + std::to_string(i));
    const platform::PrinterSurvey survey = directory.Survey();
    ASSERT_EQ(survey.recorded.size(), platform::kMaxRecordedPrinters);
    EXPECT_EQ(survey.recorded.back().installedName, u"P9");
    EXPECT_EQ(bus.OpenHandleCount(), 0);
    // No check is tried on the eleventh.
    EXPECT_TRUE(bus.Devices()[10]->Opens().empty());
}

// A held printer in the middle ends the recording; what came before stays.
TEST_F(WindowsDirectoryTest, AFailedCheckEndsTheRecording) {
    AddPrinter("One", "S1");
    AddPrinter("Two", "S2").Config().busy = true;
    AddPrinter("Three", "S3");
    EXPECT_EQ(Names(directory.Survey().recorded), std::vector<std::string>{"One"});
    EXPECT_EQ(bus.OpenHandleCount(), 0);
}

// Only the first 40 of the vendor's paths are looked at: a printer behind
// 40 other devices of the vendor is not recorded. (The cap of 160 paths with
// a product part never binds below it.)
TEST_F(WindowsDirectoryTest, OnlyFortyOfTheVendorsPathsAreLookedAt) {
    for (int others : {39, 40}) {
        SCOPED_TRACE(others);
        platform::sim::SimBus otherBus(clock);
        platform::sim::SimRegistry otherRegistry;
        win::WindowsPrinterDirectory otherDirectory(otherBus, otherBus, otherRegistry, version);
        for (int i = 0; i < others; ++i) {
            DeviceConfig config;
            config.pathOverride = u"\\\\?\\usb#vid_5e2a#X" + W(std::to_string(i)) + kGuidSuffix;
            otherBus.AddDevice(config);
        }
        SimPrinter& printer = otherBus.AddPrinter();
        platform::sim::AddInstalledPrinter(otherRegistry, printer, u"Card Printer 1");
        const platform::PrinterSurvey survey = otherDirectory.Survey();
        ASSERT_TRUE(survey.available);
        EXPECT_EQ(Names(survey.recorded), others == 39 ? std::vector<std::string>{"Card Printer 1"}
                                                       : std::vector<std::string>{});
    }
}

TEST_F(WindowsDirectoryTest, TwoDevicesOfOneInstalledPrinter) {
    // One queue whose device instance id holds the prefixes of both devices.
    AddPrinter("", "S1");
    AddPrinter("", "S2");
    const WString usb = u"SYSTEM\\CurrentControlSet\\Enum\\USB\\vid_5e2a&pid_0031\\";
    registry.SetString(usb + u"S1", u"parentIdPrefix", u"7&a1&0");
    registry.SetString(usb + u"S2", u"parentIdPrefix", u"7&b2&0");
    registry.SetString(u"SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\Same\\PnPData",
                       u"DeviceInstanceId", u"USBPRINT\\X\\7&A1&0|7&B2&0");
    const platform::PrinterSurvey survey = directory.Survey();
    EXPECT_EQ(Names(survey.recorded), (std::vector<std::string>{"Same", "Same"}));
    EXPECT_EQ(survey.recorded[0].serial, u"S1");
}

// The OS calls of a survey, in order: the probe's list and shared open, the
// probe handle closed after its list is released; the recording's list read
// whole and released before the exclusive checks, each check held while the
// registry is asked, all closed at the end.
TEST_F(WindowsDirectoryTest, SurveyMakesTheOsCallsInTheirOrder) {
    Mouse("M1");
    AddPrinter("One", "S1");
    AddPrinter("Two", "S2");
    (void)directory.Survey();
    const std::vector<std::string> expected = {
        "list",          "enum 0",   "path 0",   "enum 1", "path 1",       "open S1 a3 s3",
        "release list",  "close S1", "list",     "enum 0", "path 0",       "enum 1",
        "path 1",        "enum 2",   "path 2",   "enum 3", "release list", "open S1 a3 s0",
        "open S2 a3 s0", "close S1", "close S2",
    };
    EXPECT_EQ(recording.calls, expected);
}

// ---------- the listing ----------

// What a listing says of each entry: its serial, installed name and how the
// shared open went ("ok" or the error's kind).
std::vector<std::string> Listing(const std::vector<platform::ListedPrinter>& listed) {
    std::vector<std::string> lines;
    for (const platform::ListedPrinter& entry : listed) {
        lines.push_back(
            N(entry.printer.serial) + " '" + N(entry.printer.installedName) + "' " +
            (entry.openable.Ok() ? "ok" : tessivon::KindName(entry.openable.GetError().Kind())));
    }
    return lines;
}

// Unlike the recording, the listing goes on past a printer that will not
// open, and past the tenth: every printer of the vendor is there, each
// with its own state, and nothing stays open.
TEST_F(WindowsDirectoryTest, ListAllGivesEveryPrinterOfTheVendorWithItsState) {
    Mouse();
    AddPrinter("One", "S1");
    AddPrinter("", "S2").Config().busy = true;
    AddPrinter("Three", "S3").Config().heldExclusively = true;
    AddPrinter("Four", "S4").Config().accessDenied = true;
    for (int i = 5; i <= 11; ++i) AddPrinter("P" + std::to_string(i), "S" + std::to_string(i));
    const std::vector<platform::ListedPrinter> listed = directory.ListAll();
    std::vector<std::string> expected = {"S1 'One' ok", "S2 '' ok", "S3 'Three' busy",
                                         "S4 'Four' permission denied"};
    for (int i = 5; i <= 11; ++i) {
        expected.push_back("S" + std::to_string(i) + " 'P" + std::to_string(i) + "' ok");
    }
    EXPECT_EQ(Listing(listed), expected);
    ASSERT_FALSE(listed.empty());
    EXPECT_EQ(listed[0].printer.locator, bus.Devices()[1]->Path());
    EXPECT_EQ(listed[0].printer.productId, u"0031");
    EXPECT_EQ(bus.OpenHandleCount(), 0);
}

// The probe's shared open, closed at once, after the list is read whole
// and released; no exclusive open, no pipe.
TEST_F(WindowsDirectoryTest, ListAllMakesTheOsCallsInTheirOrder) {
    Mouse("M1");
    AddPrinter("One", "S1");
    AddPrinter("Two", "S2");
    (void)directory.ListAll();
    const std::vector<std::string> expected = {
        "list",     "enum 0",        "path 0",   "enum 1",       "path 1",
        "enum 2",   "path 2",        "enum 3",   "release list", "open S1 a3 s3",
        "close S1", "open S2 a3 s3", "close S2",
    };
    EXPECT_EQ(recording.calls, expected);
}

// Outside the NT family the probe takes any vendor's device, but a listing
// names printers: only the vendor's paths. Neither upper-case vendor digits
// nor a path without a product part match, as in the recording.
TEST_F(WindowsDirectoryTest, ListAllMatchesPathsAsTheRecordingDoes) {
    version.ntFamily = false;
    EXPECT_FALSE(directory.TellsVendorsApart());
    Mouse();
    DeviceAt(WString(u"\\\\?\\usb#vid_5E2A&pid_0031#UP1") + kGuidSuffix);
    DeviceAt(WString(u"\\\\?\\usb#vid_5e2a#NOPID") + kGuidSuffix);
    AddPrinter("One", "S1");
    EXPECT_EQ(Listing(directory.ListAll()), std::vector<std::string>{"S1 'One' ok"});
}

TEST_F(WindowsDirectoryTest, ListAllWithoutADeviceListIsEmpty) {
    AddPrinter("One", "S1");
    bus.SetListFails(true);
    EXPECT_TRUE(directory.ListAll().empty());
}

// Where the recording ends, the listing passes over the one index (a failed
// enumeration, an unreadable path, a path too long for the recording's
// buffer) and lists the printers behind it.
TEST_F(WindowsDirectoryTest, ListAllPassesOverOneBadIndex) {
    AddPrinter("One", "S1");
    AddPrinter("Two", "S2");
    AddPrinter("Three", "S3");
    const WString start = u"\\\\?\\usb#vid_5e2a&pid_0031#";
    const std::size_t fixed = start.size() + std::char_traits<char16_t>::length(kGuidSuffix);
    DeviceAt(start + WString(win::kRecordPathChars - fixed, u'L') + kGuidSuffix);
    AddPrinter("Five", "S5");
    bus.SetEnumFails(0);
    bus.SetPathReadFails(1);
    EXPECT_EQ(Listing(directory.ListAll()),
              (std::vector<std::string>{"S3 'Three' ok", "S5 'Five' ok"}));
}

// The recording's caps hold: only the first 40 of the vendor's paths.
TEST_F(WindowsDirectoryTest, ListAllLooksAtFortyOfTheVendorsPaths) {
    for (int i = 0; i < 39; ++i) {
        DeviceConfig config;
        config.pathOverride = u"\\\\?\\usb#vid_5e2a#X" + W(std::to_string(i)) + kGuidSuffix;
        bus.AddDevice(config);
    }
    AddPrinter("Fortieth", "S40");
    AddPrinter("Forty-first", "S41");
    EXPECT_EQ(Listing(directory.ListAll()), std::vector<std::string>{"S40 'Fortieth' ok"});
}

// A printer whose pipe names would not fit cannot be talked to: listed as
// failed, without an open.
TEST_F(WindowsDirectoryTest, ListAllSaysAPathTooLongForItsPipesFails) {
    const WString start = u"\\\\?\\usb#vid_5e2a&pid_0031#";
    const std::size_t fixed = start.size() + std::char_traits<char16_t>::length(kGuidSuffix);
    for (std::size_t length : {248u, 249u}) {
        PrinterConfig config;
        config.device.serial = WString(length - fixed, u'S');
        bus.AddPrinter(config);
    }
    const std::vector<platform::ListedPrinter> listed = directory.ListAll();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_TRUE(listed[0].openable.Ok());
    EXPECT_TRUE(listed[1].openable.Is(ErrorKind::kFailed));
    EXPECT_EQ(bus.Devices()[1]->Opens().size(), 0u);
}

// ---------- the port ----------

TEST_F(WindowsDirectoryTest, OpenMakesThePipesWithTheLinksTimeOuts) {
    AddPrinter("Card Printer 1", "S1");
    SimPrinter& second = AddPrinter("Card Printer 2", "S2");
    const platform::PrinterSurvey survey = directory.Survey();
    ASSERT_EQ(survey.recorded.size(), 2u);
    recording.calls.clear();
    Status status;
    std::unique_ptr<platform::IPrinterPort> port = directory.Open(survey.recorded[1], status);
    ASSERT_TRUE(status.Ok()) << status.GetError().Message();
    ASSERT_TRUE(port);
    EXPECT_EQ(recording.calls,
              (std::vector<std::string>{"open S2\\PIPE00 a2 s2", "open S2\\PIPE01 a1 s1",
                                        "get timeouts S2\\PIPE00", "set timeouts S2\\PIPE00",
                                        "get timeouts S2\\PIPE01", "set timeouts S2\\PIPE01"}));
    EXPECT_EQ(recording.lastTimeouts.readIntervalTimeout, win::kMaxDword);
    EXPECT_EQ(recording.lastTimeouts.readTotalTimeoutMultiplier, win::kMaxDword);
    EXPECT_EQ(recording.lastTimeouts.readTotalTimeoutConstant, 5000u);
    EXPECT_EQ(recording.lastTimeouts.writeTotalTimeoutMultiplier, win::kMaxDword);
    EXPECT_EQ(recording.lastTimeouts.writeTotalTimeoutConstant, 5000u);
    EXPECT_EQ(second.OpenHandleCount(), 2);

    recording.calls.clear();
    port.reset();
    EXPECT_EQ(recording.calls, (std::vector<std::string>{"close S2\\PIPE01", "close S2\\PIPE00"}));
    EXPECT_EQ(bus.OpenHandleCount(), 0);
}

struct OpenFailureCase {
    const char* what;
    void (*spoil)(SimPrinter&);
    ErrorKind kind;
};

void PrintTo(const OpenFailureCase& c, std::ostream* os) { *os << c.what; }

class OpenFailureCases : public WindowsDirectoryTest,
                         public ::testing::WithParamInterface<OpenFailureCase> {};

// A failed open leaves no pipe open.
TEST_P(OpenFailureCases, OpenFailsTyped) {
    SimPrinter& printer = AddPrinter("Card Printer 1", "S1");
    const platform::PrinterSurvey survey = directory.Survey();
    ASSERT_TRUE(survey.available);
    GetParam().spoil(printer);
    Status status;
    EXPECT_FALSE(directory.Open(*survey.available, status));
    ASSERT_FALSE(status.Ok());
    EXPECT_EQ(status.GetError().Kind(), GetParam().kind) << status.GetError().Message();
    EXPECT_EQ(bus.OpenHandleCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, OpenFailureCases,
    ::testing::Values(
        OpenFailureCase{
            "no read pipe",
            [](SimPrinter& p) { p.Printer().fault = platform::sim::PrinterFault::kNoReadPipe; },
            ErrorKind::kFailed},
        OpenFailureCase{"refused", [](SimPrinter& p) { p.Config().accessDenied = true; },
                        ErrorKind::kDenied},
        OpenFailureCase{"unplugged", [](SimPrinter& p) { p.Unplug(); }, ErrorKind::kGone},
        OpenFailureCase{"held", [](SimPrinter& p) { p.Config().heldExclusively = true; },
                        ErrorKind::kBusy},
        OpenFailureCase{"removed while opened",
                        [](SimPrinter& p) { p.Config().openError = win::kErrorDeviceNotConnected; },
                        ErrorKind::kGone},
        OpenFailureCase{"failing", [](SimPrinter& p) { p.Config().openFails = true; },
                        ErrorKind::kFailed}));

// Each code of the OS becomes its kind where the adapter hands it up, as
// the Linux back end turns libusb's; any other code is a plain failure.
TEST(SystemErrorKindTest, EachCodeOfTheOsBecomesItsKind) {
    const std::vector<std::pair<win::SystemError, ErrorKind>> cases = {
        {win::kErrorAccessDenied, ErrorKind::kDenied},
        {win::kErrorSharingViolation, ErrorKind::kBusy},
        {win::kErrorFileNotFound, ErrorKind::kGone},
        {win::kErrorPathNotFound, ErrorKind::kGone},
        {win::kErrorDeviceNotConnected, ErrorKind::kGone},
        {win::kErrorGenFailure, ErrorKind::kGone},
        {win::kWaitTimeout, ErrorKind::kTimedOut},
        {win::kErrorSemTimeout, ErrorKind::kTimedOut},
        {win::kErrorInvalidHandle, ErrorKind::kFailed},
        {win::kErrorIoDevice, ErrorKind::kFailed},
        {87 /* ERROR_INVALID_PARAMETER */, ErrorKind::kFailed},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(win::KindOfSystemError(c.first), c.second) << "code " << c.first;
    }
}

// Pipe names must fit the probe's buffer: a cut name would open another
// device, so none is opened.
TEST_F(WindowsDirectoryTest, PipeNamesThatDoNotFitOpenNothing) {
    const WString start = u"\\\\?\\usb#vid_5e2a&pid_0031#";
    const std::size_t fixed = start.size() + std::char_traits<char16_t>::length(kGuidSuffix);
    for (std::size_t length : {248u, 249u}) {
        SCOPED_TRACE(length);
        PrinterConfig config;
        config.device.serial = WString(length - fixed, u'S');
        SimPrinter& printer = bus.AddPrinter(config);
        ASSERT_EQ(printer.Path().size(), length);
        platform::AttachedPrinter target;
        target.locator = printer.Path();
        Status status;
        std::unique_ptr<platform::IPrinterPort> port = directory.Open(target, status);
        EXPECT_EQ(port != nullptr, length == 248u) << "\\PIPE00 and its terminator: 256 characters";
        EXPECT_EQ(status.Ok(), length == 248u);
        EXPECT_EQ(printer.Opens().size(), length == 248u ? 2u : 0u);
        port.reset();
        printer.Unplug();
    }
}

class PortTest : public WindowsDirectoryTest {
protected:
    void SetUp() override {
        printer = &bus.AddPrinter(config);
        platform::AttachedPrinter target;
        target.locator = printer->Path();
        Status status;
        port = directory.Open(target, status);
        ASSERT_TRUE(port);
        recording.calls.clear();
    }
    PrinterConfig config;
    SimPrinter* printer = nullptr;
    std::unique_ptr<platform::IPrinterPort> port;
};

TEST_F(PortTest, ReadGivesWhatWaitsOrTimesOutEmpty) {
    unsigned char buffer[64];
    std::uint32_t received = 99;
    Status status = port->Read(buffer, sizeof buffer, received);
    EXPECT_TRUE(status.Is(ErrorKind::kTimedOut));
    EXPECT_EQ(received, 0u);
    EXPECT_EQ(clock.NowMs(), 5000u) << "one read waits out the pipe's time-out";

    printer->QueueAnswer("VRSE1.05,");
    status = port->Read(buffer, 4, received);
    ASSERT_TRUE(status.Ok());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), received), "VRSE");
    EXPECT_EQ(recording.calls,
              (std::vector<std::string>{"read SIM0001\\PIPE01 64", "read SIM0001\\PIPE01 4"}));

    printer->Unplug();
    status = port->Read(buffer, sizeof buffer, received);
    EXPECT_TRUE(status.Is(ErrorKind::kGone)) << status.GetError().Message();
    EXPECT_EQ(received, 0u);
}

// What the OS says of a failed transfer reaches the caller as its kind.
TEST_F(PortTest, TransfersFailWithTheKindOfTheOsCode) {
    unsigned char buffer[8] = {};
    std::uint32_t count = 99;
    printer->Config().ioError = win::kErrorSemTimeout;
    EXPECT_TRUE(port->Write(buffer, 8, count).Is(ErrorKind::kTimedOut));
    EXPECT_EQ(count, 0u);
    printer->Config().ioError = win::kErrorGenFailure;
    const Status read = port->Read(buffer, sizeof buffer, count);
    EXPECT_TRUE(read.Is(ErrorKind::kGone));
    EXPECT_EQ(read.GetError().Message(), "the read pipe: gone: error 31");
    printer->Config().ioError = win::kErrorIoDevice;
    // A code without a kind of its own keeps the system's words for it.
    EXPECT_EQ(port->Read(buffer, sizeof buffer, count).GetError().Message(),
              "the read pipe failed: error 1117");
}

TEST_F(PortTest, WriteIsOneWriteOfTheOs) {
    printer->Printer().maxAcceptPerWrite = 600;
    const std::string bytes(120000, 'A');
    std::uint32_t accepted = 0;
    ASSERT_TRUE(port->Write(bytes.data(), 120000, accepted).Ok());
    EXPECT_EQ(accepted, 600u) << "a partial write is no failure";
    EXPECT_EQ(printer->WriteSizes(), std::vector<std::uint32_t>{120000});

    printer->Unplug();
    const Status status = port->Write(bytes.data(), 10, accepted);
    EXPECT_TRUE(status.Is(ErrorKind::kGone));
    EXPECT_EQ(accepted, 0u);
}

TEST_F(PortTest, QueuedWritesArePassedToTheWritePipe) {
    port->BeginQueuedWrites();
    EXPECT_TRUE(port->EndQueuedWrites().Ok());
    recording.endQueueSucceeds = false;
    port->BeginQueuedWrites();
    EXPECT_TRUE(port->EndQueuedWrites().Is(ErrorKind::kFailed));
    EXPECT_EQ(recording.calls, (std::vector<std::string>{
                                   "begin queue SIM0001\\PIPE00", "end queue SIM0001\\PIPE00",
                                   "begin queue SIM0001\\PIPE00", "end queue SIM0001\\PIPE00"}));
}

}  // namespace
