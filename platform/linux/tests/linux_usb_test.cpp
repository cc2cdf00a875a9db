// The Linux back end against emulated USB printers and a private cupsd.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/linux/cups_registry.h"
#include "platform/linux/libusb_bus.h"
#include "platform/linux/tests/fake_usb_printer.h"
#include "platform/linux/tests/private_cupsd.h"
#include "platform/linux/usb_device_path.h"
#include "tests/support/frames.h"

namespace {

using linux_test::FakePrinterSpec;
using linux_test::FakeUsbBus;
using platform::CommTimeouts;
using platform::EnumResult;
using platform::Handle;
using platform::kInvalidHandle;
using platform::WString;
using platform::linux_usb::CupsQueue;
using platform::linux_usb::CupsRegistry;
using platform::linux_usb::LibusbBus;
using platform::linux_usb::UsbDeviceInfo;

constexpr unsigned kRead = platform::kAccessRead;
constexpr unsigned kWrite = platform::kAccessWrite;
constexpr unsigned kShareAll = platform::kShareRead | platform::kShareWrite;

WString W(const std::string& s) { return WString(s.begin(), s.end()); }

WString PathOf(const std::string& serial, const char* pid = "0031") {
    return W(std::string("\\\\?\\usb#vid_5e2a&pid_") + pid + "#" + serial +
             "#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
}

bool WriteAll(LibusbBus& bus, Handle h, const std::string& bytes) {
    std::uint32_t accepted = 0;
    return bus.Write(h, bytes.data(), static_cast<std::uint32_t>(bytes.size()), accepted) &&
           accepted == bytes.size();
}

std::string ReadSome(LibusbBus& bus, Handle h, std::uint32_t capacity = 1024) {
    std::vector<char> buffer(capacity);
    std::uint32_t received = 0;
    if (!bus.Read(h, buffer.data(), capacity, received)) return "<failed>";
    return std::string(buffer.data(), received);
}

// The time-outs the connection sets: what is waiting, else at most `ms`.
void SetReadTimeout(LibusbBus& bus, Handle h, std::uint32_t ms) {
    CommTimeouts t{platform::kMaxDword, platform::kMaxDword, ms, platform::kMaxDword, 5000};
    ASSERT_TRUE(bus.SetCommTimeouts(h, t));
}

// The write and read pipes of printer TS000001.
struct Pipes {
    Handle out = kInvalidHandle;
    Handle in = kInvalidHandle;
};
Pipes OpenPipes(LibusbBus& bus) {
    Pipes pipes;
    pipes.out = bus.OpenExisting(PathOf("TS000001") + u"\\PIPE00", kWrite, platform::kShareWrite);
    pipes.in = bus.OpenExisting(PathOf("TS000001") + u"\\PIPE01", kRead, platform::kShareRead);
    EXPECT_NE(pipes.out, kInvalidHandle);
    EXPECT_NE(pipes.in, kInvalidHandle);
    return pipes;
}

std::vector<WString> Paths(LibusbBus& bus) {
    std::vector<WString> paths;
    auto list = bus.GetPresentInterfaces(platform::kGuidDevInterfaceUsbDevice);
    if (!list) return paths;
    for (std::uint32_t i = 0; list->EnumInterface(i) == EnumResult::Ok; ++i) {
        WString path;
        EXPECT_TRUE(list->GetInterfacePath(i, path));
        paths.push_back(path);
    }
    return paths;
}

TEST(LinuxUsbBus, ListsEveryPresentDeviceUnderAWindowsFormPath) {
    FakeUsbBus fake;
    FakePrinterSpec a;
    a.serial = "TS000001";
    fake.AddPrinter(a);
    FakePrinterSpec b;  // serial only in its string descriptor
    b.serial = "tq#42";
    b.productId = 0x00A2;
    b.serialInSysfs = false;
    fake.AddPrinter(b);
    FakePrinterSpec other;  // another vendor's device is listed too
    other.vendorId = 0x046D;
    other.productId = 0xC077;
    other.serial = "M1";
    fake.AddPrinter(other);

    LibusbBus bus;
    ASSERT_TRUE(bus.Available());
    std::vector<WString> paths = Paths(bus);
    std::sort(paths.begin(), paths.end());
    std::vector<WString> expected = {
        PathOf("TS000001"), PathOf("tq_42", "00a2"),
        u"\\\\?\\usb#vid_046d&pid_c077#M1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(paths, expected);

    // Other interface classes have no members here.
    platform::InterfaceClassGuid hid{
        0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0, 0x11, 0x11, 0, 0, 0x30}};
    auto list = bus.GetPresentInterfaces(hid);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->EnumInterface(0), EnumResult::NoMoreItems);
}

TEST(LinuxUsbBus, PipesCarryTheProtocolWithTheirTimeOuts) {
    FakeUsbBus fake;
    auto& printer = fake.AddPrinter(FakePrinterSpec{});
    LibusbBus bus;
    const WString path = PathOf("TS000001");

    Handle probe = bus.OpenExisting(path, kRead | kWrite, kShareAll);
    ASSERT_NE(probe, kInvalidHandle);
    EXPECT_FALSE(bus.LastOpenDenied());
    EXPECT_TRUE(bus.Close(probe));
    EXPECT_FALSE(bus.Close(probe));

    Handle out = bus.OpenExisting(path + u"\\PIPE00", kWrite, platform::kShareWrite);
    Handle in = bus.OpenExisting(path + u"\\PIPE01", kRead, platform::kShareRead);
    ASSERT_NE(out, kInvalidHandle);
    ASSERT_NE(in, kInvalidHandle);
    CommTimeouts initial;
    ASSERT_TRUE(bus.GetCommTimeouts(in, initial));
    EXPECT_EQ(initial.readTotalTimeoutConstant, 5000u);
    SetReadTimeout(bus, in, 30);

    // Nothing waiting: the read ends after its time-out with no bytes.
    EXPECT_EQ(ReadSome(bus, in), "");
    ASSERT_TRUE(WriteAll(bus, out, Frame::StatusRequest("VRS")));
    EXPECT_EQ(ReadSome(bus, in), "VRSV2.01,");

    // An answer longer than the caller's buffer comes in pieces, nothing lost.
    ASSERT_TRUE(WriteAll(bus, out, Frame::StatusRequest("VRS")));
    EXPECT_EQ(ReadSome(bus, in, 4), "VRSV");
    EXPECT_EQ(ReadSome(bus, in, 4), "2.01");
    EXPECT_EQ(ReadSome(bus, in, 4), ",");

    // A firmware transfer of 120000 bytes in one write, then its checksum.
    std::string firmware(120000, '\0');
    std::int32_t sum = 0;
    for (std::size_t i = 0; i < firmware.size(); ++i) {
        firmware[i] = static_cast<char>(i * 7 + 3);
        sum += static_cast<unsigned char>(firmware[i]);
    }
    ASSERT_TRUE(WriteAll(bus, out, Frame::FirmwareHeader(firmware.size())));
    ASSERT_TRUE(WriteAll(bus, out, firmware));
    ASSERT_TRUE(WriteAll(bus, out, Frame::DataEnd()));
    EXPECT_EQ(ReadSome(bus, in), "CHK" + std::to_string(sum) + ",");
    ASSERT_TRUE(WriteAll(bus, out, Frame::Command("UPG")));

    // The wrong direction on a pipe fails.
    std::uint32_t count = 0;
    char byte = 0;
    EXPECT_FALSE(bus.Write(in, &byte, 1, count));
    EXPECT_FALSE(bus.Read(out, &byte, 1, count));

    EXPECT_TRUE(bus.Close(in));
    EXPECT_TRUE(bus.Close(out));
    auto log = printer.Log();
    EXPECT_TRUE(log.upgraded);
    EXPECT_EQ(log.firmwareBytes, 120000u);
    EXPECT_FALSE(log.claimed);
}

TEST(LinuxUsbBus, KernelPrinterDriverIsDetachedForThePipesAndGivenBack) {
    FakeUsbBus fake;
    FakePrinterSpec spec;
    spec.kernelDriverBound = true;
    auto& printer = fake.AddPrinter(spec);
    const WString path = PathOf("TS000001");
    {
        LibusbBus bus;
        // The checks of the discovery leave the driver alone.
        Handle check = bus.OpenExisting(path, kRead | kWrite, platform::kShareNone);
        ASSERT_NE(check, kInvalidHandle);
        bus.Close(check);
        EXPECT_EQ(printer.Log().driverDetaches, 0);

        Handle out = bus.OpenExisting(path + u"\\PIPE00", kWrite, platform::kShareWrite);
        Handle in = bus.OpenExisting(path + u"\\PIPE01", kRead, platform::kShareRead);
        ASSERT_NE(out, kInvalidHandle);
        ASSERT_NE(in, kInvalidHandle);
        EXPECT_FALSE(printer.Log().kernelDriverBound);
        bus.Close(out);
        EXPECT_FALSE(printer.Log().kernelDriverBound) << "the read pipe still holds it";
        bus.Close(in);
        EXPECT_TRUE(printer.Log().kernelDriverBound);
        EXPECT_EQ(printer.Log().driverReattaches, 1);

        // Pipes still open when the program ends are let go of as well.
        ASSERT_NE(bus.OpenExisting(path + u"\\PIPE00", kWrite, platform::kShareWrite),
                  kInvalidHandle);
        EXPECT_FALSE(printer.Log().kernelDriverBound);
        bus.ReleaseAll();
        EXPECT_TRUE(printer.Log().kernelDriverBound);
    }
}

TEST(LinuxUsbBus, PrinterHeldByAnotherProgramIsBusy) {
    FakeUsbBus fake;
    FakePrinterSpec held;
    held.serial = "HELD1";
    held.heldByOther = true;
    fake.AddPrinter(held);
    FakePrinterSpec free;
    free.serial = "FREE1";
    fake.AddPrinter(free);
    LibusbBus bus;

    for (unsigned share : {kShareAll, unsigned{platform::kShareNone}}) {
        EXPECT_EQ(bus.OpenExisting(PathOf("HELD1"), kRead | kWrite, share), kInvalidHandle);
        EXPECT_FALSE(bus.LastOpenDenied());
    }
    EXPECT_EQ(bus.OpenExisting(PathOf("HELD1") + u"\\PIPE00", kWrite, platform::kShareWrite),
              kInvalidHandle);

    // Within this program the sharing of the handles decides.
    Handle first = bus.OpenExisting(PathOf("FREE1"), kRead | kWrite, kShareAll);
    ASSERT_NE(first, kInvalidHandle);
    Handle second = bus.OpenExisting(PathOf("FREE1"), kRead | kWrite, kShareAll);
    EXPECT_NE(second, kInvalidHandle);
    EXPECT_EQ(bus.OpenExisting(PathOf("FREE1"), kRead | kWrite, platform::kShareNone),
              kInvalidHandle);
    bus.Close(first);
    bus.Close(second);
    Handle exclusive = bus.OpenExisting(PathOf("FREE1"), kRead | kWrite, platform::kShareNone);
    ASSERT_NE(exclusive, kInvalidHandle);
    EXPECT_EQ(bus.OpenExisting(PathOf("FREE1"), kRead | kWrite, kShareAll), kInvalidHandle);
    bus.Close(exclusive);

    // Unknown paths do not open.
    EXPECT_EQ(bus.OpenExisting(PathOf("NOPE"), kRead | kWrite, kShareAll), kInvalidHandle);
}

TEST(LinuxUsbBus, PrinterWithoutInEndpointHasNoReadPipe) {
    FakeUsbBus fake;
    FakePrinterSpec spec;
    spec.hasInEndpoint = false;
    auto& printer = fake.AddPrinter(spec);
    LibusbBus bus;
    Handle out = bus.OpenExisting(PathOf("TS000001") + u"\\PIPE00", kWrite, platform::kShareWrite);
    EXPECT_NE(out, kInvalidHandle);
    EXPECT_EQ(bus.OpenExisting(PathOf("TS000001") + u"\\PIPE01", kRead, platform::kShareRead),
              kInvalidHandle);
    EXPECT_TRUE(printer.Log().claimed) << "the write pipe stays usable";
    bus.Close(out);
    EXPECT_FALSE(printer.Log().claimed);
}

TEST(LinuxUsbBus, WriteToAStalledPrinterEndsAtItsTimeOutWithWhatWasTaken) {
    FakeUsbBus fake;
    FakePrinterSpec spec;
    spec.stallAfterBytes = 600;
    fake.AddPrinter(spec);
    LibusbBus bus;
    const Handle out = OpenPipes(bus).out;
    ASSERT_NE(out, kInvalidHandle);
    CommTimeouts t{platform::kMaxDword, platform::kMaxDword, 5000, platform::kMaxDword, 40};
    ASSERT_TRUE(bus.SetCommTimeouts(out, t));
    std::string data(1000, 'x');
    std::uint32_t accepted = 0;
    // A partial write is not a failure: the caller sends the rest.
    EXPECT_TRUE(bus.Write(out, data.data(), 1000, accepted));
    EXPECT_EQ(accepted, 600u);
    // Nothing taken before the time-out: a failure.
    EXPECT_FALSE(bus.Write(out, data.data(), 400, accepted));
    EXPECT_EQ(accepted, 0u);
    bus.Close(out);
}

TEST(LinuxUsbBus, UnplugDuringTheTransferFailsTheWritesAndReadsAtOnce) {
    FakeUsbBus fake;
    FakePrinterSpec spec;
    spec.unplugAfterFirmwareBytes = 5000;
    auto& printer = fake.AddPrinter(spec);
    LibusbBus bus;
    const auto [out, in] = OpenPipes(bus);
    ASSERT_NE(in, kInvalidHandle);
    ASSERT_TRUE(WriteAll(bus, out, Frame::FirmwareHeader(20000)));
    std::string piece(1024, 'x');
    int failures = 0;
    std::uint64_t acceptedTotal = 0;
    for (int i = 0; i < 20; ++i) {
        std::uint32_t accepted = 0;
        if (!bus.Write(out, piece.data(), 1024, accepted)) ++failures;
        acceptedTotal += accepted;
    }
    EXPECT_EQ(failures, 16);  // pieces 1 to 4 arrive, the fifth is cut off
    EXPECT_EQ(acceptedTotal, 5000u);
    EXPECT_EQ(ReadSome(bus, in), "<failed>");
    EXPECT_TRUE(printer.Log().unplugged);
    bus.ReleaseAll();
}

TEST(LinuxUsbBus, QueuedWritesArriveWholeInOrderAsTheirOwnTransfers) {
    FakeUsbBus fake;
    auto& printer = fake.AddPrinter(FakePrinterSpec{});
    LibusbBus bus;
    const auto [out, in] = OpenPipes(bus);
    ASSERT_NE(in, kInvalidHandle);
    constexpr std::size_t kPieces = 40;  // more than are ever in flight
    std::string firmware(kPieces * 1024, '\0');
    std::int32_t sum = 0;
    for (std::size_t i = 0; i < firmware.size(); ++i) {
        firmware[i] = static_cast<char>(i * 13 + 1);
        sum += static_cast<unsigned char>(firmware[i]);
    }
    ASSERT_TRUE(WriteAll(bus, out, Frame::FirmwareHeader(firmware.size())));
    bus.BeginQueuedWrites(out);
    for (std::size_t i = 0; i < kPieces; ++i) {
        ASSERT_TRUE(WriteAll(bus, out, firmware.substr(i * 1024, 1024)));
    }
    ASSERT_TRUE(WriteAll(bus, out, Frame::DataEnd()));
    EXPECT_TRUE(bus.EndQueuedWrites(out));
    EXPECT_EQ(ReadSome(bus, in), "CHK" + std::to_string(sum) + ",");
    const auto log = printer.Log();
    EXPECT_EQ(log.firmwareSum, sum);
    EXPECT_TRUE(log.firmwareComplete);
    ASSERT_GE(log.outTransferSizes.size(), kPieces + 2);
    EXPECT_EQ(std::vector<std::size_t>(log.outTransferSizes.end() - kPieces - 1,
                                       log.outTransferSizes.end() - 1),
              std::vector<std::size_t>(kPieces, 1024))
        << "each queued write is one transfer of its own bytes";
    bus.ReleaseAll();
}

TEST(LinuxUsbBus, AQueuedWriteThatFailsFailsTheNextWriteAndTheEnd) {
    FakeUsbBus fake;
    FakePrinterSpec spec;
    spec.unplugAfterFirmwareBytes = 5000;
    auto& printer = fake.AddPrinter(spec);
    LibusbBus bus;
    const Handle out = OpenPipes(bus).out;
    ASSERT_NE(out, kInvalidHandle);
    ASSERT_TRUE(WriteAll(bus, out, Frame::FirmwareHeader(40960)));
    bus.BeginQueuedWrites(out);
    const std::string piece(1024, 'x');
    int written = 0;
    while (written < 40 && WriteAll(bus, out, piece)) ++written;
    EXPECT_LT(written, 40) << "a write after the failed one fails";
    EXPECT_FALSE(bus.EndQueuedWrites(out));
    EXPECT_TRUE(printer.Log().unplugged);
    EXPECT_LE(printer.Log().bytesTaken, 5000u + 64u);
    bus.ReleaseAll();
}

TEST(LinuxUsbBus, PrinterThisUserMayNotOpenIsReportedAsDenied) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged user";
    FakeUsbBus fake;
    FakePrinterSpec spec;
    spec.rootOnly = true;
    fake.AddPrinter(spec);
    fake.OpenToEveryone();
    // The check runs as "nobody" in a child; its exit code is the verdict.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(10);
        LibusbBus bus;
        std::vector<WString> paths = Paths(bus);
        if (paths != std::vector<WString>{PathOf("TS000001")}) _exit(11);
        if (bus.OpenExisting(paths[0], kRead | kWrite, kShareAll) != kInvalidHandle) _exit(12);
        if (!bus.LastOpenDenied()) _exit(13);
        if (bus.OpenExisting(paths[0] + u"\\PIPE00", kWrite, platform::kShareWrite) !=
            kInvalidHandle)
            _exit(14);
        if (!bus.LastOpenDenied()) _exit(15);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The registry view, fed with fixed devices and queues.
class RegistryView : public ::testing::Test {
protected:
    static UsbDeviceInfo Device(const std::string& serial, std::uint16_t pid = 0x31) {
        UsbDeviceInfo d;
        d.vendorId = 0x5E2A;
        d.productId = pid;
        d.serial = serial;
        d.instance = platform::linux_usb::InstanceFromSerial(serial, "1-1");
        d.path = platform::linux_usb::MakeDevicePath(d.vendorId, d.productId, d.instance);
        return d;
    }

    std::vector<UsbDeviceInfo> devices;
    std::optional<std::vector<CupsQueue>> queues = std::vector<CupsQueue>{};
    CupsRegistry registry{[this] { return devices; }, [this] { return queues; }};

    WString Prefix(const WString& hardwareAndInstance) {
        auto key = registry.OpenLocalMachineKey(u"SYSTEM\\CurrentControlSet\\Enum\\USB\\" +
                                                hardwareAndInstance);
        WString value;
        if (key) key->QueryString(u"ParentIdPrefix", 256, value);
        return value;
    }

    WString InstanceId(const std::string& queue) {
        auto key = registry.OpenLocalMachineKey(
            u"SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\" + W(queue) + u"\\PnPData");
        WString value;
        if (key) key->QueryString(u"DeviceInstanceId", 512, value);
        return value;
    }

    // The way the matching logic ties them: upper-cased prefix, substring.
    static bool Ties(WString prefix, const WString& instanceId) {
        for (auto& c : prefix)
            if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
        return !prefix.empty() && instanceId.find(prefix) != WString::npos;
    }
};

TEST_F(RegistryView, SerialsTieOnlyTheirOwnQueue) {
    // Pairs that a plain or case-folded serial would mix up.
    const std::vector<std::string> serials = {"AB1", "AB12", "ab1", "Ab1", "1", "A&B", "A_B"};
    for (const auto& s : serials) {
        devices.push_back(Device(s));
        std::string encoded = s == "A&B" ? "A%26B" : s;  // as CUPS writes it in a URI
        queues->push_back(
            {"q_" + std::to_string(queues->size()), "usb://Tessivon/Card?serial=" + encoded});
    }
    for (std::size_t d = 0; d < serials.size(); ++d) {
        WString prefix = platform::linux_usb::ParentIdPrefix(serials[d]);
        for (std::size_t q = 0; q < serials.size(); ++q) {
            EXPECT_EQ(Ties(prefix, InstanceId("q_" + std::to_string(q))), d == q)
                << serials[d] << " against " << serials[q];
        }
    }
    EXPECT_EQ(Prefix(u"vid_5e2a&pid_0031\\AB12"), u"7&41423132&0");
    EXPECT_EQ(InstanceId("q_1"), u"USBPRINT\\TESSIVON\\7&41423132&0&1");
}

TEST_F(RegistryView, KeysAndValuesBehaveAsTheRegistryDoes) {
    devices.push_back(Device("TS000001"));
    devices.push_back(Device(""));  // no serial: nothing to tie a queue to
    queues->push_back({"Card_A", "usb://Tessivon/Card%20Printer?serial=TS%3000001&interface=0"});
    queues->push_back({"Office", "socket://192.0.2.7:9100"});

    // Key names compare without regard to case; a trailing "\" is harmless.
    EXPECT_EQ(Prefix(u"VID_5E2A&PID_0031\\TS000001"), u"7&5453303030303031&0");
    EXPECT_EQ(Prefix(u"vid_5e2a&pid_0031\\0&1-1"), u"");
    EXPECT_TRUE(registry.OpenLocalMachineKey(
        u"SYSTEM\\CurrentControlSet\\Enum\\USB\\vid_5e2a&pid_0031\\0&1-1"));
    EXPECT_FALSE(registry.OpenLocalMachineKey(
        u"SYSTEM\\CurrentControlSet\\Enum\\USB\\vid_5e2a&pid_0032\\TS000001"));

    auto printers =
        registry.OpenLocalMachineKey(u"system\\currentcontrolset\\control\\print\\printers\\");
    ASSERT_TRUE(printers);
    WString name;
    EXPECT_TRUE(printers->EnumSubkeyName(0, 256, name));
    EXPECT_EQ(name, u"Card_A");
    EXPECT_TRUE(printers->EnumSubkeyName(1, 256, name));
    EXPECT_EQ(name, u"Office");
    EXPECT_FALSE(printers->EnumSubkeyName(2, 256, name));
    EXPECT_FALSE(printers->EnumSubkeyName(0, 6, name)) << "name and terminator must fit";

    for (const char* queue : {"Card_A", "Office"}) {
        auto key = registry.OpenLocalMachineKey(
            u"SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\" + W(queue));
        ASSERT_TRUE(key) << queue;
        EXPECT_EQ(key->EnumSubkeyName(0, 256, name), std::string(queue) == "Card_A") << queue;
    }

    // The URI's serial is percent-decoded; a network queue has no PnPData.
    EXPECT_EQ(InstanceId("card_a"), u"USBPRINT\\TESSIVON\\7&5453303030303031&0&1");
    EXPECT_FALSE(registry.OpenLocalMachineKey(
        u"SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\Office\\PnPData"));
    EXPECT_FALSE(registry.OpenLocalMachineKey(
        u"SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\Gone\\PnPData"));

    // A value that does not fit its buffer is not read.
    auto pnp = registry.OpenLocalMachineKey(
        u"SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\Card_A\\PnPData");
    ASSERT_TRUE(pnp);
    WString value = u"untouched";
    EXPECT_FALSE(pnp->QueryString(u"DeviceInstanceId", 2 * 40, value));
    EXPECT_EQ(value, u"untouched");
    EXPECT_TRUE(pnp->QueryString(u"DeviceInstanceId", 2 * 41, value));
    EXPECT_FALSE(pnp->QueryString(u"FriendlyName", 512, value));

    // No scheduler to ask: the printers key does not open.
    queues.reset();
    EXPECT_FALSE(
        registry.OpenLocalMachineKey(u"SYSTEM\\CurrentControlSet\\Control\\Print\\Printers"));
}

TEST(CupsQueues, PrivateSchedulerQueuesAndTheirUris) {
    linux_test::PrivateCupsd cupsd;
    ASSERT_TRUE(cupsd.Start("cupsd-queues")) << cupsd.Error();
    EXPECT_TRUE(platform::linux_usb::ListCupsQueues().value_or(std::vector<CupsQueue>{}).empty());
    ASSERT_TRUE(cupsd.AddQueue("Card_Printer_2", "Card Printer 2",
                               "usb://Tessivon/Card%20Printer?serial=TS000002"));
    ASSERT_TRUE(cupsd.AddQueue("Office", "Office laser", "socket://192.0.2.7:9100"));
    auto queues = platform::linux_usb::ListCupsQueues();
    ASSERT_TRUE(queues);
    ASSERT_EQ(queues->size(), 2u);
    EXPECT_EQ((*queues)[0].name, "Card_Printer_2");
    EXPECT_EQ((*queues)[0].deviceUri, "usb://Tessivon/Card%20Printer?serial=TS000002");
    EXPECT_EQ((*queues)[1].name, "Office");
    cupsd.Stop();
    EXPECT_FALSE(platform::linux_usb::ListCupsQueues()) << "a scheduler that is gone gives no list";
}

}  // namespace
