// The Linux back end against emulated USB printers and a private cupsd.
#include <gtest/gtest.h>
#include <libusb.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/cups_queues.h"
#include "platform/linux/libusb_bus.h"
#include "platform/linux/tests/fake_usb_printer.h"
#include "platform/linux/tests/private_cupsd.h"
#include "platform/linux/usb_printer_directory.h"
#include "tests/support/frames.h"

namespace {

using linux_test::FakePrinterSpec;
using linux_test::FakeUsbBus;
using platform::AttachedPrinter;
using platform::ErrorKind;
using platform::IPrinterPort;
using platform::PrinterSurvey;
using platform::Status;
using platform::WString;
using platform::linux_usb::CupsQueue;
using platform::linux_usb::TransferTimeouts;
using platform::linux_usb::UsbPrinterDirectory;

using Queues = std::vector<CupsQueue>;

WString W(const std::string& s) { return WString(s.begin(), s.end()); }

FakePrinterSpec Printer(const std::string& serial) {
    FakePrinterSpec spec;
    spec.serial = serial;
    return spec;
}

// A directory that asks `queues` for the installed printers.
UsbPrinterDirectory Directory(Queues queues = {}, TransferTimeouts timeouts = {}) {
    return UsbPrinterDirectory([queues] { return std::optional<Queues>(queues); }, timeouts);
}

std::vector<WString> Serials(const std::vector<AttachedPrinter>& printers) {
    std::vector<WString> serials;
    for (const auto& printer : printers) serials.push_back(printer.serial);
    return serials;
}

// The serials of the vendor's devices in libusb's own order.
std::vector<WString> LibusbOrder() {
    platform::linux_usb::LibusbBus bus;
    const auto devices = bus.PresentDevices(platform::linux_usb::kPrinterVendorId);
    std::vector<WString> serials;
    for (const auto& device : devices.value()) serials.push_back(W(device.serial));
    return serials;
}

std::unique_ptr<IPrinterPort> OpenAvailable(UsbPrinterDirectory& directory) {
    const PrinterSurvey survey = directory.Survey();
    EXPECT_TRUE(survey.available);
    if (!survey.available) return nullptr;
    Status status;
    auto port = directory.Open(*survey.available, status);
    EXPECT_TRUE(status.Ok()) << (status.Ok() ? "" : status.GetError().Message());
    EXPECT_EQ(port != nullptr, status.Ok());
    return port;
}

Status WriteAll(IPrinterPort& port, const std::string& bytes) {
    std::uint32_t accepted = 0;
    Status status = port.Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()), accepted);
    if (status.Ok() && accepted != bytes.size())
        return platform::Error(ErrorKind::kFailed, "partly written");
    return status;
}

// What one read gives: its bytes, or the kind of its failure in brackets.
std::string ReadSome(IPrinterPort& port, std::uint32_t capacity = 1024) {
    std::vector<char> buffer(capacity);
    std::uint32_t received = 0;
    const Status status = port.Read(buffer.data(), capacity, received);
    if (!status.Ok()) {
        return std::string("<") + tessivon::KindName(status.GetError().Kind()) + ":" +
               std::to_string(received) + ">";
    }
    return std::string(buffer.data(), received);
}

TEST(LinuxUsbDirectory, SurveysTheVendorsPrintersInLibusbOrder) {
    FakeUsbBus fake;
    fake.AddPrinter(Printer("TS000001"));
    FakePrinterSpec fromDescriptor = Printer("tq#42");  // serial only in its string descriptor
    fromDescriptor.productId = 0x00A2;
    fromDescriptor.serialInSysfs = false;
    fake.AddPrinter(fromDescriptor);
    FakePrinterSpec other = Printer("M1");  // another vendor's device is never a printer
    other.vendorId = 0x046D;
    other.productId = 0xC077;
    fake.AddPrinter(other);
    fake.AddPrinter(Printer(""));  // no serial number

    UsbPrinterDirectory directory = Directory();
    EXPECT_TRUE(directory.TellsVendorsApart());
    const PrinterSurvey survey = directory.Survey();
    ASSERT_TRUE(survey.available);
    ASSERT_EQ(survey.recorded.size(), 3u);
    EXPECT_EQ(Serials(survey.recorded), LibusbOrder());
    EXPECT_EQ(survey.available->locator, survey.recorded[0].locator) << "the first in order";

    std::vector<std::string> rows;
    for (const auto& printer : survey.recorded) {
        EXPECT_FALSE(printer.locator.empty());
        EXPECT_TRUE(printer.installedName.empty()) << "no queue names it";
        rows.push_back(std::string(printer.serial.begin(), printer.serial.end()) + "|" +
                       std::string(printer.productId.begin(), printer.productId.end()));
    }
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (std::vector<std::string>{"TS000001|0031", "tq#42|00a2", "|0031"}));
}

// What the watch said, for a test thread to wait on: it comes on the
// watch's thread when udev's event has gone through libusb.
struct Told {
    std::mutex mutex;
    std::condition_variable changed;
    int times = 0;
    void operator()() {
        const std::lock_guard<std::mutex> lock(mutex);
        ++times;
        changed.notify_all();
    }
    // Bounded: an event that never comes fails the test instead of hanging it.
    bool Reaches(int count) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10),
                                [this, count] { return times >= count; });
    }
};

TEST(LinuxUsbDirectory, WatchTellsOfThePrintersPluggedInAndPulledOut) {
    ASSERT_NE(libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG), 0) << "Debian's libusb has hotplug";
    FakeUsbBus fake;
    UsbPrinterDirectory directory = Directory();
    Told told;
    std::unique_ptr<platform::IPrinterWatch> watch = directory.Watch([&told] { told(); });
    ASSERT_NE(watch, nullptr);

    FakePrinterSpec mouse = Printer("M1");  // another vendor's device is no change
    mouse.vendorId = 0x046D;
    fake.Announce(fake.AddPrinter(mouse), "add");
    linux_test::FakeUsbPrinter& printer = fake.AddPrinter(Printer("TS000009"));
    fake.Announce(printer, "add");
    ASSERT_TRUE(told.Reaches(1)) << "a printer plugged in";
    const std::vector<platform::ListedPrinter> listed = directory.ListAll();
    ASSERT_EQ(listed.size(), 1u) << "the look it asks for sees the printer";
    EXPECT_EQ(listed[0].printer.serial, u"TS000009");
    fake.Announce(printer, "remove");
    ASSERT_TRUE(told.Reaches(2)) << "a printer pulled out";
    watch.reset();
    EXPECT_EQ(told.times, 2) << "the other vendor's device was told";
}

TEST(LinuxUsbDirectory, NoPrinterAttachedIsGone) {
    FakeUsbBus fake;
    FakePrinterSpec other = Printer("M1");
    other.vendorId = 0x046D;
    fake.AddPrinter(other);
    UsbPrinterDirectory directory = Directory();
    const PrinterSurvey survey = directory.Survey();
    EXPECT_FALSE(survey.available);
    EXPECT_EQ(survey.unavailableReason, ErrorKind::kGone);
    EXPECT_TRUE(survey.recorded.empty());
    Status status;
    EXPECT_EQ(directory.Open(AttachedPrinter{u"1-9", u"0031", u"X", u""}, status), nullptr);
    EXPECT_TRUE(status.Is(ErrorKind::kGone));
}

TEST(LinuxUsbPort, CarriesTheProtocolWithItsTimeOuts) {
    EXPECT_EQ(TransferTimeouts{}.readMs, 5000u);
    EXPECT_EQ(TransferTimeouts{}.writeMs, 5000u);
    FakeUsbBus fake;
    auto& printer = fake.AddPrinter(FakePrinterSpec{});
    UsbPrinterDirectory directory = Directory({}, TransferTimeouts{30, 5000});
    {
        auto port = OpenAvailable(directory);
        ASSERT_TRUE(port);

        // Nothing waiting: the read ends after its time-out with no bytes.
        EXPECT_EQ(ReadSome(*port), "<timed out:0>");
        ASSERT_TRUE(WriteAll(*port, Frame::StatusRequest("VRS")));
        EXPECT_EQ(ReadSome(*port), "VRSV2.01,");

        // An answer longer than the caller's buffer comes in pieces, nothing lost.
        ASSERT_TRUE(WriteAll(*port, Frame::StatusRequest("VRS")));
        EXPECT_EQ(ReadSome(*port, 4), "VRSV");
        EXPECT_EQ(ReadSome(*port, 4), "2.01");
        EXPECT_EQ(ReadSome(*port, 4), ",");

        // A firmware transfer of 120000 bytes in one write, then its checksum.
        std::string firmware(120000, '\0');
        std::int32_t sum = 0;
        for (std::size_t i = 0; i < firmware.size(); ++i) {
            firmware[i] = static_cast<char>(i * 7 + 3);
            sum += static_cast<unsigned char>(firmware[i]);
        }
        ASSERT_TRUE(WriteAll(*port, Frame::FirmwareHeader(firmware.size())));
        ASSERT_TRUE(WriteAll(*port, firmware));
        ASSERT_TRUE(WriteAll(*port, Frame::DataEnd()));
        EXPECT_EQ(ReadSome(*port), "CHK" + std::to_string(sum) + ",");
        ASSERT_TRUE(WriteAll(*port, Frame::Command("UPG")));
        EXPECT_TRUE(printer.Log().claimed);
    }
    auto log = printer.Log();
    EXPECT_TRUE(log.upgraded);
    EXPECT_EQ(log.firmwareBytes, 120000u);
    EXPECT_FALSE(log.claimed) << "closing the port releases the interface";
}

TEST(LinuxUsbPort, KernelPrinterDriverIsDetachedWhileOpenAndGivenBack) {
    FakeUsbBus fake;
    FakePrinterSpec spec;
    spec.kernelDriverBound = true;
    auto& printer = fake.AddPrinter(spec);
    UsbPrinterDirectory directory = Directory();

    // The survey's checks leave the driver alone.
    const PrinterSurvey survey = directory.Survey();
    ASSERT_TRUE(survey.available);
    ASSERT_EQ(survey.recorded.size(), 1u);
    EXPECT_EQ(printer.Log().driverDetaches, 0);

    Status status;
    auto port = directory.Open(*survey.available, status);
    ASSERT_TRUE(port);
    EXPECT_FALSE(printer.Log().kernelDriverBound);
    // A survey while the port is open still sees the printer as this
    // program's own, and leaves it be.
    EXPECT_TRUE(directory.Survey().available);
    EXPECT_FALSE(printer.Log().kernelDriverBound);
    port.reset();
    EXPECT_TRUE(printer.Log().kernelDriverBound);
    EXPECT_EQ(printer.Log().driverReattaches, 1);

    // A port still open when the program ends is let go of as well; it is
    // of no use afterwards, and may still be destroyed.
    port = directory.Open(*survey.available, status);
    ASSERT_TRUE(port);
    EXPECT_FALSE(printer.Log().kernelDriverBound);
    directory.ReleaseAll();
    EXPECT_TRUE(printer.Log().kernelDriverBound);
    EXPECT_FALSE(printer.Log().claimed);
    EXPECT_FALSE(WriteAll(*port, Frame::StatusRequest("VRS")));
    port.reset();
    EXPECT_EQ(printer.Log().driverReattaches, 2);
}

TEST(LinuxUsbPort, OutlivesItsDirectory) {
    FakeUsbBus fake;
    auto& printer = fake.AddPrinter(FakePrinterSpec{});
    std::unique_ptr<IPrinterPort> port;
    {
        UsbPrinterDirectory directory = Directory();
        port = OpenAvailable(directory);
        ASSERT_TRUE(port);
    }
    ASSERT_TRUE(WriteAll(*port, Frame::StatusRequest("VRS")));
    EXPECT_EQ(ReadSome(*port), "VRSV2.01,");
    port.reset();
    EXPECT_FALSE(printer.Log().claimed);
}

TEST(LinuxUsbDirectory, PrinterHeldByAnotherProgramIsPassedOverAndBusy) {
    FakeUsbBus fake;
    FakePrinterSpec held = Printer("HELD1");
    held.heldByOther = true;
    auto& heldPrinter = fake.AddPrinter(held);
    auto& freePrinter = fake.AddPrinter(Printer("FREE1"));
    UsbPrinterDirectory directory = Directory();

    PrinterSurvey survey = directory.Survey();
    ASSERT_TRUE(survey.available);
    EXPECT_EQ(survey.available->serial, u"FREE1");
    // A printer held elsewhere ends the recording: what came before stays.
    const std::vector<WString> order = LibusbOrder();
    const std::vector<WString> expected =
        order.front() == u"HELD1" ? std::vector<WString>{} : std::vector<WString>{u"FREE1"};
    EXPECT_EQ(Serials(survey.recorded), expected);

    // Opening it anyway: busy; and busy too when it is taken between the
    // survey and the open.
    Status status;
    EXPECT_EQ(directory.Open({W(heldPrinter.SysPath().substr(heldPrinter.SysPath().rfind('/') + 1)),
                              u"0031", u"HELD1", u""},
                             status),
              nullptr);
    EXPECT_TRUE(status.Is(ErrorKind::kBusy)) << status.GetError().Message();
    freePrinter.SetHeldByOther(true);
    EXPECT_EQ(directory.Open(*survey.available, status), nullptr);
    EXPECT_TRUE(status.Is(ErrorKind::kBusy)) << status.GetError().Message();

    // Only held printers: none available, and none is missing for lack of
    // permission.
    survey = directory.Survey();
    EXPECT_FALSE(survey.available);
    EXPECT_EQ(survey.unavailableReason, ErrorKind::kGone);
    EXPECT_FALSE(heldPrinter.Log().claimed);

    // A printer this program holds already cannot be opened twice.
    freePrinter.SetHeldByOther(false);
    auto port = OpenAvailable(directory);
    ASSERT_TRUE(port);
    EXPECT_EQ(directory.Open(*directory.Survey().available, status), nullptr);
    EXPECT_TRUE(status.Is(ErrorKind::kBusy));
}

// The process's open file descriptors: a device handle libusb keeps open is
// one of them.
std::size_t OpenDescriptors() {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++count;
    }
    return count;
}

// Whether the count of open descriptors comes back to `count`. The emulated
// devices run in this process and let go of a closed connection's far end
// on their own thread, a moment after the close.
bool DescriptorsSettleAt(std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (OpenDescriptors() > count) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Every look at a printer that does not end in an open port gives its
// handle back: the checks of a survey and a listing, and opens refused after
// the device was opened.
TEST(LinuxUsbDirectory, ChecksAndRefusedOpensLeaveNoHandleOpen) {
    FakeUsbBus fake;
    FakePrinterSpec held = Printer("HELD1");
    held.heldByOther = true;
    FakePrinterSpec noReadPipe = Printer("NOIN1");
    noReadPipe.hasInEndpoint = false;
    FakePrinterSpec driverBound = Printer("KERN1");
    driverBound.kernelDriverBound = true;
    fake.AddPrinter(held);
    fake.AddPrinter(noReadPipe);
    fake.AddPrinter(driverBound);
    UsbPrinterDirectory directory = Directory();
    // libusb's own descriptors are there from the first look on.
    const std::vector<platform::ListedPrinter> listed = directory.ListAll();
    ASSERT_EQ(listed.size(), 3u);
    // The fewest seen for a while: what is open once the emulation caught up.
    std::size_t before = OpenDescriptors();
    for (int sample = 0; sample < 20; ++sample) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        before = std::min(before, OpenDescriptors());
    }

    for (int round = 0; round < 3; ++round) {
        (void)directory.ListAll();
        (void)directory.Survey();
        for (const platform::ListedPrinter& entry : listed) {
            if (entry.printer.serial == u"KERN1") continue;
            Status status;
            EXPECT_EQ(directory.Open(entry.printer, status), nullptr);
        }
    }
    EXPECT_TRUE(DescriptorsSettleAt(before)) << "after surveys, listings and refused opens";

    // The one that opens holds its handle exactly as long as its port.
    const auto openable = std::find_if(listed.begin(), listed.end(), [](const auto& entry) {
        return entry.printer.serial == u"KERN1";
    });
    ASSERT_NE(openable, listed.end());
    Status status;
    std::unique_ptr<IPrinterPort> port = directory.Open(openable->printer, status);
    ASSERT_TRUE(port) << status.GetError().Message();
    EXPECT_GT(OpenDescriptors(), before);
    port.reset();
    EXPECT_TRUE(DescriptorsSettleAt(before)) << "after the port closed";
}

TEST(LinuxUsbDirectory, TenPrintersAreRecordedAndAnEleventhEndsTheRecording) {
    FakeUsbBus fake;
    for (int i = 0; i < 11; ++i) fake.AddPrinter(Printer("P" + std::to_string(100 + i)));
    UsbPrinterDirectory directory = Directory();
    const PrinterSurvey survey = directory.Survey();
    ASSERT_TRUE(survey.available);
    std::vector<WString> firstTen = LibusbOrder();
    firstTen.resize(platform::kMaxRecordedPrinters);
    EXPECT_EQ(Serials(survey.recorded), firstTen);
}

// What a listing says of each entry: serial, installed name and whether it
// opens ("ok" or the error's kind), in the listing's order.
std::vector<std::string> Listing(const std::vector<platform::ListedPrinter>& listed) {
    std::vector<std::string> lines;
    for (const platform::ListedPrinter& entry : listed) {
        const WString& serial = entry.printer.serial;
        const WString& name = entry.printer.installedName;
        lines.push_back(
            std::string(serial.begin(), serial.end()) + " '" +
            std::string(name.begin(), name.end()) + "' " +
            (entry.openable.Ok() ? "ok" : tessivon::KindName(entry.openable.GetError().Kind())));
    }
    return lines;
}

// Every printer of the vendor, in libusb's order: a held one is listed busy
// and does not end the listing (as it ends the recording), an idle kernel
// driver is left bound, and the queues are asked once.
TEST(LinuxUsbDirectory, ListAllGivesEveryPrinterOfTheVendorWithItsState) {
    FakeUsbBus fake;
    FakePrinterSpec held = Printer("HELD1");
    held.heldByOther = true;
    fake.AddPrinter(held);
    FakePrinterSpec withDriver = Printer("LP1");
    withDriver.kernelDriverBound = true;
    auto& driverPrinter = fake.AddPrinter(withDriver);
    fake.AddPrinter(Printer("FREE1"));
    fake.AddPrinter(Printer(""));
    FakePrinterSpec other = Printer("M1");
    other.vendorId = 0x046D;
    fake.AddPrinter(other);
    for (int i = 0; i < 9; ++i) fake.AddPrinter(Printer("P" + std::to_string(100 + i)));

    const Queues queues = {{"Card_1", "usb://Tessivon/Card?serial=FREE1"},
                           {"Held", "usb://Tessivon/Card?serial=HELD1"}};
    int asked = 0;
    UsbPrinterDirectory directory([&] {
        ++asked;
        return std::optional<Queues>(queues);
    });
    const std::vector<platform::ListedPrinter> listed = directory.ListAll();
    EXPECT_EQ(asked, 1) << "one look at the queues per listing";

    std::vector<std::string> expected;
    for (const WString& serial : LibusbOrder()) {
        const std::string text(serial.begin(), serial.end());
        expected.push_back(text == "HELD1"   ? "HELD1 'Held' busy"
                           : text == "FREE1" ? "FREE1 'Card_1' ok"
                                             : text + " '' ok");
    }
    EXPECT_EQ(expected.size(), 13u);
    EXPECT_EQ(Listing(listed), expected);
    for (const platform::ListedPrinter& entry : listed) {
        EXPECT_FALSE(entry.printer.locator.empty());
        EXPECT_EQ(entry.printer.productId, u"0031");
    }
    EXPECT_TRUE(driverPrinter.Log().kernelDriverBound);
    EXPECT_EQ(driverPrinter.Log().driverDetaches, 0);

    // No scheduler to ask: every printer is still listed, none named.
    UsbPrinterDirectory withoutCups([] { return std::optional<Queues>(); });
    const std::vector<platform::ListedPrinter> unnamed = withoutCups.ListAll();
    ASSERT_EQ(unnamed.size(), 13u);
    for (const auto& entry : unnamed) EXPECT_TRUE(entry.printer.installedName.empty());
}

// A printer the listing gave opens without a survey: the commands for
// administrators pick a printer from the listing.
TEST(LinuxUsbDirectory, APrinterOfTheListingOpens) {
    FakeUsbBus fake;
    fake.AddPrinter(Printer("TS000001"));
    auto& second = fake.AddPrinter(Printer("TS000002"));
    UsbPrinterDirectory directory = Directory();
    const std::vector<platform::ListedPrinter> listed = directory.ListAll();
    ASSERT_EQ(listed.size(), 2u);
    const auto entry = std::find_if(listed.begin(), listed.end(),
                                    [](const auto& e) { return e.printer.serial == u"TS000002"; });
    ASSERT_NE(entry, listed.end());
    Status status;
    auto port = directory.Open(entry->printer, status);
    ASSERT_TRUE(port) << status.GetError().Message();
    ASSERT_TRUE(WriteAll(*port, Frame::StatusRequest("VRS")));
    EXPECT_EQ(ReadSome(*port), "VRSV2.01,");
    EXPECT_TRUE(second.Log().claimed);

    // While this program holds it, it still lists as openable.
    const std::vector<platform::ListedPrinter> again = directory.ListAll();
    EXPECT_EQ(Listing(again), Listing(listed));
}

// update --all lists the printers again on one thread (a verification)
// while another opens its printer: the directory keeps what it saw safe for
// both. Under ThreadSanitizer a directory without that care is reported.
TEST(LinuxUsbDirectory, ListingAndOpeningOnTwoThreadsAtOnce) {
    FakeUsbBus fake;
    fake.AddPrinter(Printer("TS000001"));
    fake.AddPrinter(Printer("TS000002"));
    UsbPrinterDirectory directory = Directory();
    const std::vector<platform::ListedPrinter> listed = directory.ListAll();
    ASSERT_EQ(listed.size(), 2u);
    const AttachedPrinter wanted = listed[1].printer;

    constexpr int kRounds = 20;
    std::atomic<int> listings{0};
    std::thread lister([&] {
        for (int round = 0; round < kRounds; ++round) {
            if (directory.ListAll().size() == 2u) ++listings;
        }
    });
    int opened = 0;
    for (int round = 0; round < kRounds; ++round) {
        Status status;
        std::unique_ptr<IPrinterPort> port = directory.Open(wanted, status);
        if (port) ++opened;
    }
    lister.join();
    EXPECT_EQ(listings, kRounds);
    EXPECT_EQ(opened, kRounds) << "each port was closed before the next open";
}

TEST(LinuxUsbPort, PrinterWithoutInEndpointDoesNotOpen) {
    FakeUsbBus fake;
    FakePrinterSpec spec;
    spec.hasInEndpoint = false;
    spec.kernelDriverBound = true;
    auto& printer = fake.AddPrinter(spec);
    UsbPrinterDirectory directory = Directory();
    const PrinterSurvey survey = directory.Survey();
    ASSERT_TRUE(survey.available);
    Status status;
    EXPECT_EQ(directory.Open(*survey.available, status), nullptr);
    EXPECT_TRUE(status.Is(ErrorKind::kFailed));
    EXPECT_FALSE(printer.Log().claimed);
    EXPECT_TRUE(printer.Log().kernelDriverBound) << "the driver keeps a printer not opened";
}

TEST(LinuxUsbPort, WriteToAStalledPrinterEndsAtItsTimeOutWithWhatWasTaken) {
    FakeUsbBus fake;
    FakePrinterSpec spec;
    spec.stallAfterBytes = 600;
    fake.AddPrinter(spec);
    UsbPrinterDirectory directory = Directory({}, TransferTimeouts{5000, 40});
    auto port = OpenAvailable(directory);
    ASSERT_TRUE(port);
    std::string data(1000, 'x');
    std::uint32_t accepted = 0;
    // A partial write is not a failure: the caller sends the rest.
    EXPECT_TRUE(port->Write(data.data(), 1000, accepted).Ok());
    EXPECT_EQ(accepted, 600u);
    // Nothing taken before the time-out: a failure.
    EXPECT_TRUE(port->Write(data.data(), 400, accepted).Is(ErrorKind::kTimedOut));
    EXPECT_EQ(accepted, 0u);
}

TEST(LinuxUsbPort, UnplugDuringTheTransferFailsTheWritesAndReadsAsGone) {
    FakeUsbBus fake;
    FakePrinterSpec spec;
    spec.unplugAfterFirmwareBytes = 5000;
    auto& printer = fake.AddPrinter(spec);
    UsbPrinterDirectory directory = Directory();
    auto port = OpenAvailable(directory);
    ASSERT_TRUE(port);
    ASSERT_TRUE(WriteAll(*port, Frame::FirmwareHeader(20000)));
    std::string piece(1024, 'x');
    int failures = 0;
    std::uint64_t acceptedTotal = 0;
    for (int i = 0; i < 20; ++i) {
        std::uint32_t accepted = 0;
        const Status status = port->Write(piece.data(), 1024, accepted);
        if (!status.Ok()) {
            ++failures;
            EXPECT_TRUE(status.Is(ErrorKind::kGone)) << status.GetError().Message();
        }
        acceptedTotal += accepted;
    }
    EXPECT_EQ(failures, 16);  // pieces 1 to 4 arrive, the fifth is cut off
    EXPECT_EQ(acceptedTotal, 5000u);
    EXPECT_EQ(ReadSome(*port), "<gone:0>");
    EXPECT_TRUE(printer.Log().unplugged);
    Status status;
    EXPECT_EQ(directory.Open(*directory.Survey().available, status), nullptr)
        << "an unplugged printer is not surveyed";
}

TEST(LinuxUsbQueued, WritesArriveWholeInOrderAsTheirOwnTransfers) {
    FakeUsbBus fake;
    auto& printer = fake.AddPrinter(FakePrinterSpec{});
    UsbPrinterDirectory directory = Directory();
    auto port = OpenAvailable(directory);
    ASSERT_TRUE(port);
    constexpr std::size_t kPieces = 40;  // more than are ever in flight
    std::string firmware(kPieces * 1024, '\0');
    std::int32_t sum = 0;
    for (std::size_t i = 0; i < firmware.size(); ++i) {
        firmware[i] = static_cast<char>(i * 13 + 1);
        sum += static_cast<unsigned char>(firmware[i]);
    }
    ASSERT_TRUE(WriteAll(*port, Frame::FirmwareHeader(firmware.size())));
    port->BeginQueuedWrites();
    for (std::size_t i = 0; i < kPieces; ++i) {
        ASSERT_TRUE(WriteAll(*port, firmware.substr(i * 1024, 1024)));
    }
    ASSERT_TRUE(WriteAll(*port, Frame::DataEnd()));
    EXPECT_TRUE(port->EndQueuedWrites().Ok());
    EXPECT_EQ(ReadSome(*port), "CHK" + std::to_string(sum) + ",");
    const auto log = printer.Log();
    EXPECT_EQ(log.firmwareBytes, firmware.size());
    EXPECT_TRUE(log.firmwareComplete);
    ASSERT_GE(log.outTransferSizes.size(), kPieces + 2);
    EXPECT_EQ(std::vector<std::size_t>(log.outTransferSizes.end() - kPieces - 1,
                                       log.outTransferSizes.end() - 1),
              std::vector<std::size_t>(kPieces, 1024))
        << "each queued write is one transfer of its own bytes";
}

TEST(LinuxUsbQueued, AWriteThatFailsFailsTheNextWriteAndTheEnd) {
    FakeUsbBus fake;
    FakePrinterSpec spec;
    spec.unplugAfterFirmwareBytes = 5000;
    auto& printer = fake.AddPrinter(spec);
    UsbPrinterDirectory directory = Directory();
    auto port = OpenAvailable(directory);
    ASSERT_TRUE(port);
    ASSERT_TRUE(WriteAll(*port, Frame::FirmwareHeader(40960)));
    port->BeginQueuedWrites();
    const std::string piece(1024, 'x');
    int written = 0;
    Status failed;
    while (written < 40 && (failed = WriteAll(*port, piece)).Ok()) ++written;
    EXPECT_LT(written, 40) << "a write after the failed one fails";
    EXPECT_TRUE(failed.Is(ErrorKind::kGone)) << failed.GetError().Message();
    // libusb's own name of the error goes up with the kind, for the person
    // who reads why the transfer broke off.
    EXPECT_NE(failed.GetError().Message().find("LIBUSB_ERROR_NO_DEVICE"), std::string::npos)
        << failed.GetError().Message();
    const Status ended = port->EndQueuedWrites();
    EXPECT_FALSE(ended.Ok());
    EXPECT_TRUE(printer.Log().unplugged);
    EXPECT_LE(printer.Log().bytesTaken, 5000u + 64u);
}

// Each printer's port, opened through the listing, found by its serial.
std::unique_ptr<IPrinterPort> OpenBySerial(UsbPrinterDirectory& directory, const WString& serial) {
    for (const platform::ListedPrinter& listed : directory.ListAll()) {
        if (listed.printer.serial != serial) continue;
        Status status;
        return directory.Open(listed.printer, status);
    }
    return nullptr;
}

// Several printers updated at once: each from a thread of its own, one port
// each. A printer that keeps its thread waiting holds up no other.
TEST(LinuxUsbPort, ASilentPrinterHoldsUpNoOtherPort) {
    FakeUsbBus fake;
    FakePrinterSpec silentSpec = Printer("TS000001");
    silentSpec.silent = true;
    auto& silent = fake.AddPrinter(silentSpec);
    auto& answering = fake.AddPrinter(Printer("TS000002"));
    UsbPrinterDirectory directory = Directory({}, TransferTimeouts{4000, 5000});
    auto silentPort = OpenBySerial(directory, u"TS000001");
    auto answeringPort = OpenBySerial(directory, u"TS000002");
    ASSERT_TRUE(silentPort && answeringPort);

    std::atomic<bool> silentReadEnded{false};
    std::string silentRead;
    std::thread waiting([&] {
        if (WriteAll(*silentPort, Frame::StatusRequest("VRS"))) silentRead = ReadSome(*silentPort);
        silentReadEnded = true;
    });
    ASSERT_TRUE(silent.WaitFor([](const auto& log) { return log.readsWaiting > 0; },
                               std::chrono::seconds(10)));

    // Meanwhile the other printer answers, and takes a firmware through
    // queued writes whose ends the waiting thread may be the one to handle.
    ASSERT_TRUE(WriteAll(*answeringPort, Frame::StatusRequest("VRS")));
    EXPECT_EQ(ReadSome(*answeringPort), "VRSV2.01,");
    const std::string firmware(40 * 1024, '\x11');
    answeringPort->BeginQueuedWrites();
    ASSERT_TRUE(WriteAll(*answeringPort, Frame::FirmwareHeader(firmware.size())));
    for (std::size_t at = 0; at < firmware.size(); at += 1024) {
        ASSERT_TRUE(WriteAll(*answeringPort, firmware.substr(at, 1024)));
    }
    ASSERT_TRUE(WriteAll(*answeringPort, Frame::DataEnd()));
    ASSERT_TRUE(answeringPort->EndQueuedWrites());
    EXPECT_EQ(ReadSome(*answeringPort), "CHK" + std::to_string(0x11 * firmware.size()) + ",");
    EXPECT_FALSE(silentReadEnded) << "the other printer waited for the silent one";
    EXPECT_EQ(answering.Log().firmwareBytes, firmware.size());

    waiting.join();
    EXPECT_EQ(silentRead, "<timed out:0>");
}

// A stop while two threads wait on two silent printers cancels both reads,
// not only the last one begun, before the interfaces are given back.
TEST(LinuxUsbPort, AStopCancelsTheTransfersOfEveryPort) {
    FakeUsbBus fake;
    std::vector<linux_test::FakeUsbPrinter*> printers;
    for (const char* serial : {"TS000001", "TS000002"}) {
        FakePrinterSpec spec = Printer(serial);
        spec.silent = true;
        printers.push_back(&fake.AddPrinter(spec));
    }
    // The waiting threads park for good once the stop began, as they do when
    // the process ends: the program runs in a child, which this process
    // tells when to stop and which says when it has stopped.
    int toChild[2], fromChild[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(fromChild), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto* directory = new UsbPrinterDirectory(Directory({}, TransferTimeouts{60000, 5000}));
        for (const std::u16string serial : {u"TS000001", u"TS000002"}) {
            IPrinterPort* port = OpenBySerial(*directory, serial).release();
            if (port == nullptr) _exit(10);
            std::thread([port] {
                if (WriteAll(*port, Frame::StatusRequest("VRS"))) ReadSome(*port);
            }).detach();
        }
        char go = 0;
        if (read(toChild[0], &go, 1) != 1) _exit(11);
        directory->ReleaseForStop();
        const char done = 'r';
        if (write(fromChild[1], &done, 1) != 1) _exit(12);
        pause();
        _exit(0);
    }
    // A child that dies ends the reads below instead of leaving them waiting.
    close(toChild[0]);
    close(fromChild[1]);
    bool reading = true;
    for (auto* printer : printers) {
        reading = reading && printer->WaitFor([](const auto& log) { return log.readsWaiting > 0; },
                                              std::chrono::seconds(10));
    }
    const char go = 's';
    EXPECT_TRUE(reading);
    EXPECT_EQ(write(toChild[1], &go, 1), 1);
    char done = 0;
    EXPECT_EQ(read(fromChild[0], &done, 1), 1) << "the stop did not end";
    for (auto* printer : printers) {
        const linux_test::FakePrinterLog log = printer->Log();
        EXPECT_EQ(log.transfersCancelled, 1) << printer->Spec().serial;
        EXPECT_FALSE(log.claimed) << printer->Spec().serial;
    }
    kill(child, SIGKILL);
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    close(toChild[1]);
    close(fromChild[0]);
}

TEST(LinuxUsbDirectory, PrinterThisUserMayNotOpenIsDenied) {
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
        UsbPrinterDirectory directory = Directory();
        const PrinterSurvey survey = directory.Survey();
        if (survey.available || !survey.recorded.empty()) _exit(11);
        if (survey.unavailableReason != ErrorKind::kDenied) _exit(12);
        // The serial comes from sysfs, which every user may read.
        if (LibusbOrder() != std::vector<WString>{u"TS000001"}) _exit(13);
        Status status;
        if (directory.Open({u"1-2", u"0031", u"TS000001", u""}, status) != nullptr) _exit(14);
        if (!status.Is(ErrorKind::kDenied)) _exit(15);
        const std::vector<platform::ListedPrinter> listed = directory.ListAll();
        if (listed.size() != 1 || listed[0].printer.serial != u"TS000001") _exit(16);
        if (!listed[0].openable.Is(ErrorKind::kDenied)) _exit(17);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(LinuxUsbDirectory, InstalledNameIsTheQueueOfTheSerial) {
    FakeUsbBus fake;
    // Serials that a plain or case-folded comparison, or one that let a
    // serial begin another, would mix up.
    const std::vector<std::string> serials = {"AB1", "AB12", "ab1", "A&B", "A_B"};
    Queues queues = {{"Office", "socket://192.0.2.7:9100"}};
    for (const auto& serial : serials) {
        fake.AddPrinter(Printer(serial));
        const std::string encoded = serial == "A&B" ? "A%26B" : serial;  // as CUPS writes it
        queues.push_back({"q_" + serial, "usb://Tessivon/Card%20Printer?serial=" + encoded});
    }
    fake.AddPrinter(Printer("UNNAMED"));
    fake.AddPrinter(Printer(""));
    int asked = 0;
    UsbPrinterDirectory directory([&] {
        ++asked;
        return std::optional<Queues>(queues);
    });
    PrinterSurvey survey = directory.Survey();
    ASSERT_EQ(survey.recorded.size(), serials.size() + 2);
    EXPECT_EQ(asked, 1) << "one look at the queues per survey";
    for (const auto& printer : survey.recorded) {
        const std::string serial(printer.serial.begin(), printer.serial.end());
        const WString expected =
            serial.empty() || serial == "UNNAMED" ? WString() : W("q_" + serial);
        EXPECT_EQ(printer.installedName, expected) << serial;
    }
    EXPECT_EQ(survey.available->installedName, survey.recorded[0].installedName);

    // No scheduler to ask: no printer has a name, and every printer is
    // still there.
    UsbPrinterDirectory withoutCups([] { return std::optional<Queues>(); });
    survey = withoutCups.Survey();
    ASSERT_EQ(survey.recorded.size(), serials.size() + 2);
    for (const auto& printer : survey.recorded) EXPECT_TRUE(printer.installedName.empty());
}

TEST(CupsQueues, DeviceUrisAndTheirSerials) {
    using platform::linux_usb::QueueOfSerial;
    using platform::linux_usb::SerialFromCupsUri;
    struct Case {
        const char* uri;
        std::optional<std::string> serial;
    };
    const Case cases[] = {
        {"usb://Tessivon/Card%20Printer?serial=TS%3000001&interface=0", "TS000001"},
        {"usb://Tessivon/Card?interface=0&serial=A%26B", "A&B"},
        {"usb://Tessivon/Card?serial=", std::nullopt},
        {"usb://Tessivon/Card", std::nullopt},
        {"socket://192.0.2.7:9100?serial=TS000001", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(SerialFromCupsUri(c.uri), c.serial) << c.uri;

    const Queues queues = {{"First", "usb://T/C?serial=X1"}, {"Second", "usb://T/C?serial=X1"}};
    EXPECT_EQ(QueueOfSerial(queues, "X1"), "First") << "the scheduler's first queue wins";
    EXPECT_EQ(QueueOfSerial(queues, "x1"), "");
    EXPECT_EQ(QueueOfSerial(queues, ""), "");
}

TEST(CupsQueues, PrivateSchedulerQueuesAndTheirUris) {
    linux_test::PrivateCupsd cupsd;
    ASSERT_TRUE(cupsd.Start("cupsd-queues")) << cupsd.Error();
    EXPECT_TRUE(platform::linux_usb::ListCupsQueues().value_or(Queues{}).empty());
    ASSERT_TRUE(cupsd.AddQueue("Card_Printer_2", "Card Printer 2",
                               "usb://Tessivon/Card%20Printer?serial=TS000002"));
    ASSERT_TRUE(cupsd.AddQueue("Office", "Office laser", "socket://192.0.2.7:9100"));
    auto queues = platform::linux_usb::ListCupsQueues();
    ASSERT_TRUE(queues);
    ASSERT_EQ(queues->size(), 2u);
    EXPECT_EQ((*queues)[0].name, "Card_Printer_2");
    EXPECT_EQ((*queues)[0].deviceUri, "usb://Tessivon/Card%20Printer?serial=TS000002");
    EXPECT_EQ((*queues)[1].name, "Office");

    // The directory's own default asks this scheduler.
    FakeUsbBus fake;
    fake.AddPrinter(Printer("TS000002"));
    UsbPrinterDirectory directory;
    const PrinterSurvey survey = directory.Survey();
    ASSERT_TRUE(survey.available);
    EXPECT_EQ(survey.available->installedName, u"Card_Printer_2");

    cupsd.Stop();
    EXPECT_FALSE(platform::linux_usb::ListCupsQueues()) << "a scheduler that is gone gives no list";
}

}  // namespace
