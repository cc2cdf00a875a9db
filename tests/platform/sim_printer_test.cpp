// The simulated bus and printer: what the device layer and the protocol tests
// rely on behaving like a real printer behind the device interface.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "platform/sim/sim_bus.h"
#include "tests/support/frames.h"

namespace platform::sim {
namespace {

// The simulator's Windows face: device paths, pipes and handles.
using namespace platform::windows;

// Drives one simulated printer on a simulated bus, sending framed requests down a write pipe and
// reading the answers from a read pipe. Connect adds the printer and opens both pipes, and has to
// run before Send or Receive; tests that open handles themselves call Add instead. Traffic passes
// through the bus, so access, sharing and time-out rules apply to it as well as the protocol.
// Waiting is measured on the virtual clock. Faults are set in the configuration before connecting
// or changed on the live printer between requests.
class SimPrinterTest : public ::testing::Test {
protected:
    // The fixture keeps a plain pointer to the printer the bus handed back, so a second Add would
    // redirect OpenWrite and OpenRead to the newer one while handles already open stay with the
    // older.
    SimPrinter& Add(PrinterConfig config = {}) {
        printer = &bus.AddPrinter(std::move(config));
        return *printer;
    }
    // A failed open shows up as kInvalidHandle and its error code is dropped; tests that care
    // about the code call OpenExisting themselves.
    Handle OpenWrite() {
        return bus.OpenExisting(printer->Path() + u"\\PIPE00", kAccessWrite, kShareWrite).handle;
    }
    Handle OpenRead() {
        return bus.OpenExisting(printer->Path() + u"\\PIPE01", kAccessRead, kShareRead).handle;
    }
    // The result says whether the write succeeded, not whether every byte was taken: a partial
    // write still returns true. The accepted count is handed out on failure too, since a write can
    // take some bytes and then fail.
    bool Send(const std::string& bytes, std::uint32_t* acceptedOut = nullptr) {
        std::uint32_t accepted = 0;
        const bool ok =
            bus.Write(writePipe, bytes.data(), static_cast<std::uint32_t>(bytes.size()), accepted)
                .Ok();
        if (acceptedOut != nullptr) {
            *acceptedOut = accepted;
        }
        return ok;
    }
    // A read that times out counts as a success with zero bytes, so silence comes back as an empty
    // string. A read that really fails is recorded as a test failure, which is why the unplug test
    // calls the bus directly.
    std::string Receive(std::uint32_t capacity = 1024) {
        std::string buffer(capacity, '\0');
        std::uint32_t received = 0;
        EXPECT_TRUE(bus.Read(readPipe, buffer.data(), capacity, received).Ok());
        buffer.resize(received);
        return buffer;
    }
    // The assertions leave only this helper when a pipe does not open; the calling test records
    // the failure but runs on.
    void Connect(PrinterConfig config = {}) {
        Add(std::move(config));
        writePipe = OpenWrite();
        readPipe = OpenRead();
        ASSERT_NE(writePipe, kInvalidHandle);
        ASSERT_NE(readPipe, kInvalidHandle);
    }

    // The clock must stay declared before the bus, which is constructed from it: members are built
    // in declaration order and destroyed in reverse.
    VirtualClock clock;
    SimBus bus{clock};
    SimPrinter* printer = nullptr;
    Handle writePipe = kInvalidHandle;
    Handle readPipe = kInvalidHandle;
};

TEST_F(SimPrinterTest, AnswersStatusRequestsAndKeepsEveryByte) {
    PrinterConfig config;
    config.version = "V2.01";
    config.statusValues = {{"MDL", "X1"}};
    Connect(config);

    ASSERT_TRUE(Send(Frame::StatusRequest("VRS")));
    EXPECT_EQ(Receive(), "VRSV2.01,");
    ASSERT_TRUE(Send(Frame::StatusRequest("MDL")));
    EXPECT_EQ(Receive(), "MDLX1,");
    // An unknown status gets no answer: the read times out.
    ASSERT_TRUE(Send(Frame::StatusRequest("XYZ")));
    EXPECT_EQ(Receive(), "");
    // The request that got no answer is kept as well; what is received does not depend on what is
    // understood.
    EXPECT_EQ(printer->Received(), Frame::StatusRequest("VRS") + Frame::StatusRequest("MDL") +
                                       Frame::StatusRequest("XYZ"));
}

TEST_F(SimPrinterTest, AnswerIsReadInPiecesOfTheCapacity) {
    Connect();
    ASSERT_TRUE(Send(Frame::StatusRequest("VRS")));
    // The answer is nine characters, so a read of four takes "VRSE" and leaves the other five for
    // the next read. Without a configured version the printer reports E1.05.
    EXPECT_EQ(Receive(4), "VRSE");
    EXPECT_EQ(Receive(1024), "1.05,");
}

TEST_F(SimPrinterTest, ChecksumIsTheWrappedByteSumAsSignedDecimal) {
    Connect();
    // The second case adds up to 255 + 255 + 1 = 511, which shows that the sum is not cut to one
    // byte. The empty transfer still earns an answer, with a sum of zero.
    struct Case {
        std::string data;
        std::string answer;
    } cases[] = {
        {"", "CHK0,"},
        {"\xFF\xFF\x01", "CHK511,"},
        // Bytes that look like frame markers are plain data inside a transfer.
        {Frame::Start() + Frame::End(), "CHK121,"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(Send(Frame::Firmware(c.data)));
        EXPECT_EQ(Receive(), c.answer) << c.data.size() << " bytes";
    }
    // The counter runs on across transfers: 0 + 3 + 13 bytes, the last being the two frame markers
    // sent as data.
    EXPECT_EQ(printer->FirmwareBytesReceived(), 16u);
    EXPECT_EQ(printer->TransfersCompleted(), 3);
}

TEST_F(SimPrinterTest, ChecksumAboveTwoGigaIsNegativeAndWrapsAtFourGiga) {
    Connect();
    // Sending the same 1 MiB piece again and again avoids building a 16 MB payload, and it also
    // proves that the sum carries over from write to write.
    const std::string chunk(1 << 20, '\xFF');
    // The header announces the full count first, the data follows in separate writes, and the end
    // marker closes the transfer. For 8421505 bytes that is eight full pieces and a last one of
    // 32897.
    auto sendFfBytes = [&](std::uint64_t count) {
        ASSERT_TRUE(Send(Frame::FirmwareHeader(count)));
        while (count > 0) {
            const std::uint64_t piece = std::min<std::uint64_t>(count, chunk.size());
            ASSERT_TRUE(Send(chunk.substr(0, piece)));
            count -= piece;
        }
        ASSERT_TRUE(Send(Frame::DataEnd()));
    };
    // 8421505 * 255 = 2147483775 = 2^31 + 127.
    sendFfBytes(8421505);
    // Read as a signed 32-bit number, 2147483775 becomes 2147483775 - 4294967296 = -2147483521.
    EXPECT_EQ(Receive(), "CHK-2147483521,");
    // 16843010 * 255 = 2^32 + 254.
    sendFfBytes(16843010);
    // The sum passes 2^32 and only the remainder of 254 is left. It also shows that each transfer
    // starts again from zero, because the previous sum is not in it.
    EXPECT_EQ(Receive(), "CHK254,");
}

TEST_F(SimPrinterTest, UpgradeNeedsTheWholeFrame) {
    Connect();
    const std::string upgrade = Frame::Command("UPG");
    // Fixing the size here makes sure that the 19 bytes sent next are exactly one short of a whole
    // frame.
    ASSERT_EQ(upgrade.size(), 20u);
    ASSERT_TRUE(Send(upgrade.substr(0, 19)));
    EXPECT_FALSE(printer->UpgradeOrdered());
    // This frame is complete, but its command merely begins with UPG, so a prefix match would
    // wrongly order the upgrade. Its start also has to end the unfinished frame sent before it.
    ASSERT_TRUE(Send(Frame::Command("UPGX")));
    EXPECT_FALSE(printer->UpgradeOrdered());
    ASSERT_TRUE(Send(upgrade));
    EXPECT_TRUE(printer->UpgradeOrdered());
}

TEST_F(SimPrinterTest, PartialWritesAcceptAtMostTheLimit) {
    PrinterConfig config;
    config.maxAcceptPerWrite = 600;
    Connect(config);
    const std::string data(1000, 'a');
    std::uint32_t accepted = 0;
    EXPECT_TRUE(Send(data, &accepted));
    EXPECT_EQ(accepted, 600u);
    // The caller resumes at byte 600, the count accepted so far. The remaining 400 are below the
    // limit and go in one write.
    EXPECT_TRUE(Send(data.substr(600), &accepted));
    EXPECT_EQ(accepted, 400u);
    // The sizes recorded are those asked for, not those accepted, hence 1000 and not 600.
    EXPECT_EQ(printer->WriteSizes(), (std::vector<std::uint32_t>{1000, 400}));
    // Only accepted bytes are kept: 600 + 400 gives the data once, with nothing doubled by the
    // resumed write.
    EXPECT_EQ(printer->Received(), data);

    // Taking nothing is a write time-out: a failure after the write time-out.
    printer->Printer().maxAcceptPerWrite = 0;
    CommTimeouts timeouts;
    timeouts.writeTotalTimeoutConstant = 700;
    ASSERT_TRUE(bus.SetCommTimeouts(writePipe, timeouts));
    // The time-out is measured as a difference, so it does not matter what the clock showed before
    // the failing write.
    const std::uint64_t before = clock.NowMs();
    EXPECT_FALSE(Send("x", &accepted));
    EXPECT_EQ(accepted, 0u);
    EXPECT_EQ(clock.NowMs() - before, 700u);
}

TEST_F(SimPrinterTest, EmptyReadElapsesTheReadTimeOutWithoutASleep) {
    Connect();
    EXPECT_EQ(Receive(), "");
    EXPECT_EQ(clock.NowMs(), 5000u);  // never set: 5000 ms

    CommTimeouts timeouts;
    ASSERT_TRUE(bus.GetCommTimeouts(readPipe, timeouts));
    // With the interval and the multiplier both at the maximum, Windows returns waiting bytes at
    // once and otherwise waits up to the constant for the first one.
    timeouts.readIntervalTimeout = kMaxDword;
    timeouts.readTotalTimeoutMultiplier = kMaxDword;
    timeouts.readTotalTimeoutConstant = 1234;
    ASSERT_TRUE(bus.SetCommTimeouts(readPipe, timeouts));
    CommTimeouts back;
    ASSERT_TRUE(bus.GetCommTimeouts(readPipe, back));
    EXPECT_EQ(back.readTotalTimeoutConstant, 1234u);
    EXPECT_EQ(Receive(), "");
    // The first read took 5000 ms and this one the newly set 1234 ms.
    EXPECT_EQ(clock.NowMs(), 6234u);
    // The time-outs moved the clock forward without being recorded as sleeps, so a test can tell a
    // read that waited from code that called for a pause.
    EXPECT_TRUE(clock.Sleeps().empty());

    // A waiting answer comes back at once.
    ASSERT_TRUE(Send(Frame::StatusRequest("VRS")));
    EXPECT_EQ(Receive(), "VRSE1.05,");
    EXPECT_EQ(clock.NowMs(), 6234u);
}

TEST_F(SimPrinterTest, EmptyReadsBeforeAnswerDelayTheAnswer) {
    PrinterConfig config;
    config.emptyReadsBeforeAnswer = 2;
    Connect(config);
    ASSERT_TRUE(Send(Frame::StatusRequest("VRS")));
    EXPECT_EQ(Receive(), "");
    EXPECT_EQ(Receive(), "");
    EXPECT_EQ(Receive(), "VRSE1.05,");
    // Two empty reads cost the default 5000 ms each; the third finds the answer and adds nothing.
    EXPECT_EQ(clock.NowMs(), 10000u);
}

TEST_F(SimPrinterTest, SharingRules) {
    Add();
    const WString path = printer->Path();
    const unsigned rw = kAccessRead | kAccessWrite;
    const unsigned shareAll = kShareRead | kShareWrite;

    // Exclusive on a free device works and then blocks every other open.
    const Handle exclusive = bus.OpenExisting(path, rw, kShareNone).handle;
    ASSERT_NE(exclusive, kInvalidHandle);
    EXPECT_EQ(bus.OpenExisting(path, rw, shareAll).error, kErrorSharingViolation);
    // The exclusive handle was opened on the device path, yet it blocks the pipe too: sharing is
    // judged for the whole device.
    EXPECT_EQ(OpenWrite(), kInvalidHandle);
    EXPECT_TRUE(bus.Close(exclusive));
    // A handle is good for one close; the second reports failure.
    EXPECT_FALSE(bus.Close(exclusive));

    // Exclusive fails while any other handle of the device is open.
    const Handle shared = bus.OpenExisting(path, rw, shareAll).handle;
    ASSERT_NE(shared, kInvalidHandle);
    EXPECT_EQ(bus.OpenExisting(path, rw, kShareNone).handle, kInvalidHandle);
    // The refused exclusive open left no handle behind, so only the shared one is counted.
    EXPECT_EQ(printer->OpenHandleCount(), 1);
    EXPECT_TRUE(bus.Close(shared));

    // Held shared by another program: shared opens work, exclusive ones fail.
    printer->Config().busy = true;
    const Handle whileBusy = bus.OpenExisting(path, rw, shareAll).handle;
    EXPECT_NE(whileBusy, kInvalidHandle);
    // Closing here matters: otherwise the next refusal could come from our own handle and not from
    // the busy setting.
    bus.Close(whileBusy);
    EXPECT_EQ(bus.OpenExisting(path, rw, kShareNone).handle, kInvalidHandle);

    // Held with no sharing, or failing: nothing opens.
    printer->Config().busy = false;
    printer->Config().heldExclusively = true;
    EXPECT_EQ(bus.OpenExisting(path, rw, shareAll).error, kErrorSharingViolation);
    printer->Config().heldExclusively = false;
    printer->Config().openFails = true;
    EXPECT_EQ(OpenRead(), kInvalidHandle);

    EXPECT_EQ(bus.OpenHandleCount(), 0);
    // Every attempt is recorded, refused ones and pipe opens included: three in the first block,
    // two in the second, two while busy and two in the last.
    ASSERT_EQ(printer->Opens().size(), 9u);
    EXPECT_EQ(printer->Opens()[0].share, static_cast<unsigned>(kShareNone));
    EXPECT_TRUE(printer->Opens()[0].ok);
    EXPECT_FALSE(printer->Opens()[1].ok);
}

TEST_F(SimPrinterTest, PathsAndHandleKinds) {
    Add();
    // The path carries vendor and product as four hex digits, then the serial, here the default
    // SIM0001, and the interface class.
    EXPECT_EQ(printer->Path(),
              u"\\\\?\\usb#vid_5e2a&pid_0031#SIM0001#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
    // A pipe the device does not offer fails to open; the device is there.
    EXPECT_EQ(bus.OpenExisting(printer->Path() + u"\\PIPE02", kAccessRead, kShareRead).error,
              kErrorIoDevice);
    // Vendor and product match but the serial does not, so no device is found. This error differs
    // from the one for a missing pipe on a device that is there.
    EXPECT_EQ(
        bus.OpenExisting(u"\\\\?\\usb#vid_5e2a&pid_0031#OTHER#x", kAccessRead, kShareRead).error,
        kErrorFileNotFound);
    writePipe = OpenWrite();
    readPipe = OpenRead();
    char byte = 'x';
    std::uint32_t count = 0;
    // Each pipe handle works in one direction only, and the wrong one is reported as an invalid
    // handle.
    EXPECT_EQ(bus.Read(writePipe, &byte, 1, count).error, kErrorInvalidHandle);
    EXPECT_EQ(bus.Write(readPipe, &byte, 1, count).error, kErrorInvalidHandle);
    const Handle device =
        bus.OpenExisting(printer->Path(), kAccessRead | kAccessWrite, kShareRead | kShareWrite)
            .handle;
    // Read and write access on the device itself is not enough: data goes through a pipe handle,
    // and the time-outs belong to one as well.
    EXPECT_EQ(bus.Write(device, &byte, 1, count).error, kErrorInvalidHandle);
    CommTimeouts timeouts;
    EXPECT_FALSE(bus.GetCommTimeouts(device, timeouts));

    // A device that is not a printer has no pipes.
    DeviceConfig mouse;
    mouse.vendorId = 0x046d;
    SimDevice& other = bus.AddDevice(mouse);
    EXPECT_EQ(bus.OpenExisting(other.Path() + u"\\PIPE00", kAccessWrite, kShareWrite).handle,
              kInvalidHandle);
}

TEST_F(SimPrinterTest, UnplugMakesEverythingFail) {
    Connect();
    printer->Unplug();
    std::uint32_t count = 0;
    char buffer[8];
    // As Windows says it of a device pulled out: kGone to the directory.
    EXPECT_EQ(bus.Read(readPipe, buffer, sizeof buffer, count).error, kErrorDeviceNotConnected);
    EXPECT_FALSE(Send("x"));
    EXPECT_EQ(bus.OpenExisting(printer->Path() + u"\\PIPE00", kAccessWrite, kShareWrite).error,
              kErrorFileNotFound);
    EXPECT_EQ(OpenWrite(), kInvalidHandle);
    // Handles outlive the device and can still be closed, so cleaning up after a disconnect works
    // as usual.
    EXPECT_TRUE(bus.Close(writePipe));
    auto list = bus.GetPresentInterfaces(kGuidDevInterfaceUsbDevice);
    ASSERT_NE(list, nullptr);
    // With no device left the list exists but is empty, which is not the same as the null returned
    // when the list cannot be made.
    EXPECT_EQ(list->EnumInterface(0), EnumResult::NoMoreItems);
}

TEST_F(SimPrinterTest, EnumerationAndItsFailures) {
    DeviceConfig mouse;
    mouse.vendorId = 0x046d;
    mouse.productId = 0xc52b;
    mouse.serial = u"X1";
    // The mouse is added first because the list follows the order of adding: index 0 is the mouse
    // and index 1 the printer.
    bus.AddDevice(mouse);
    Add();
    auto list = bus.GetPresentInterfaces(kGuidDevInterfaceUsbDevice);
    ASSERT_NE(list, nullptr);
    WString path;
    ASSERT_EQ(list->EnumInterface(0), EnumResult::Ok);
    ASSERT_TRUE(list->GetInterfacePath(0, path));
    EXPECT_EQ(path, bus.Devices()[0]->Path());
    ASSERT_TRUE(list->GetInterfacePath(1, path));
    EXPECT_EQ(path, printer->Path());
    EXPECT_EQ(list->EnumInterface(2), EnumResult::NoMoreItems);

    InterfaceClassGuid otherClass = kGuidDevInterfaceUsbDevice;
    // Flipping one bit is enough to ask for another interface class, and no device on the bus
    // belongs to it.
    otherClass.data1 ^= 1;
    EXPECT_EQ(bus.GetPresentInterfaces(otherClass)->EnumInterface(0), EnumResult::NoMoreItems);

    // The two settings hit different steps: entry 0 cannot be enumerated, while entry 1 can but
    // its path cannot be read. A caller must not take the failure at 0 for the end of the list.
    bus.SetEnumFails(0);
    bus.SetPathReadFails(1);
    list = bus.GetPresentInterfaces(kGuidDevInterfaceUsbDevice);
    EXPECT_EQ(list->EnumInterface(0), EnumResult::Failed);
    EXPECT_EQ(list->EnumInterface(1), EnumResult::Ok);
    path = u"untouched";
    EXPECT_FALSE(list->GetInterfacePath(1, path));
    // A failed path read leaves the caller's string as it was, so the result has to be checked
    // before the string is used.
    EXPECT_EQ(path, u"untouched");

    bus.SetListFails(true);
    EXPECT_EQ(bus.GetPresentInterfaces(kGuidDevInterfaceUsbDevice), nullptr);
}

TEST_F(SimPrinterTest, ParserSurvivesJunkAndStaysBounded) {
    Connect();
    // Bytes outside frames, a frame cut short by a new start, an endless
    // frame: none of it is answered, and the next good request is.
    std::string junk = "hello\x01\x05\x05\x01" + Frame::Start() + Frame::kStatusRequest + "VR";
    junk += Frame::StatusRequest("VRS");
    ASSERT_TRUE(Send(junk));
    EXPECT_EQ(Receive(), "VRSE1.05,");

    // The status request at the end of this frame would be answered on its own, but it follows
    // three times the permitted frame size, and the overgrown frame is given up without an answer.
    ASSERT_TRUE(Send(Frame::Wrap(std::string(3 * SimPrinter::kMaxFrameBytes, 'A') +
                                 Frame::kStatusRequest + "VRS")));
    EXPECT_EQ(Receive(), "");

    // The fixed seed makes the noise the same on every run, so a failure can be repeated.
    std::uint32_t seed = 12345;
    std::string noise(1 << 16, '\0');
    for (char& c : noise) {
        seed = seed * 1103515245u + 12345u;
        // The high byte is taken because the low bits of such a generator repeat after a short
        // period.
        c = static_cast<char>(seed >> 24);
    }
    ASSERT_TRUE(Send(noise));
    // Requests nobody reads do not pile up without limit.
    std::string many;
    // Kept in full, the answers would come to 10000 * 9 = 90000 bytes.
    for (int i = 0; i < 10000; ++i) {
        many += Frame::StatusRequest("VRS");
    }
    ASSERT_TRUE(Send(many));
    EXPECT_LE(printer->Waiting(), SimPrinter::kMaxWaitingBytes);
    // The limit must not be met by throwing everything away: some answers stay readable.
    EXPECT_GT(printer->Waiting(), 0u);
}

TEST_F(SimPrinterTest, NegativeOrHugeLengthIsNoTransfer) {
    Connect();
    ASSERT_TRUE(Send(Frame::FirmwareHeaderText("-5") + "abcde" + Frame::DataEnd()));
    // Twenty nines exceed even an unsigned 64-bit number, so the length cannot be stored and must
    // not wrap into a small valid one.
    ASSERT_TRUE(Send(Frame::FirmwareHeaderText("99999999999999999999") + "abc" + Frame::DataEnd()));
    EXPECT_EQ(printer->TransfersCompleted(), 0);
    // Whatever that left behind, a new frame start is understood.
    ASSERT_TRUE(Send(Frame::StatusRequest("VRS")));
    // An answer to either bad transfer would have been read first, so this also shows that none
    // was queued.
    EXPECT_EQ(Receive(), "VRSE1.05,");
}

TEST_F(SimPrinterTest, CaptureFileGetsEveryByte) {
    const std::string path = ::testing::TempDir() + "sim_capture.bin";
    Connect();
    ASSERT_TRUE(printer->SetCaptureFile(path));
    ASSERT_TRUE(Send(Frame::StatusRequest("VRS")));
    // The printer still has the capture open here, so the bytes have to reach the file with the
    // write itself and not when the printer goes away.
    std::ifstream in(path, std::ios::binary);
    const std::string captured((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    EXPECT_EQ(captured, Frame::StatusRequest("VRS"));
    EXPECT_FALSE(printer->SetCaptureFile(::testing::TempDir() + "no/such/dir/x.bin"));
}

// ---------- faults ----------

TEST(ParseFaultTest, EveryWordAndNoOther) {
    const std::pair<const char*, PrinterFault> words[] = {
        {"none", PrinterFault::kNone},
        {"silent", PrinterFault::kSilent},
        {"garbage", PrinterFault::kGarbage},
        {"wrong-checksum", PrinterFault::kWrongChecksum},
        {"no-checksum", PrinterFault::kNoChecksum},
        {"disconnect", PrinterFault::kDisconnect},
        {"busy", PrinterFault::kBusy},
        {"no-read-pipe", PrinterFault::kNoReadPipe},
        {"upg-fails", PrinterFault::kUpgFails},
    };
    for (const auto& [word, expected] : words) {
        PrinterFault fault = PrinterFault::kNone;
        EXPECT_TRUE(ParseFault(word, fault)) << word;
        EXPECT_EQ(fault, expected) << word;
    }
    PrinterFault fault = PrinterFault::kSilent;
    // The match is exact: capitals, a trailing space or line break, an underscore for the hyphen
    // and the empty word are all refused.
    for (const char* bad : {"", "None", "busy ", "wrong_checksum", "garbage\n"}) {
        EXPECT_FALSE(ParseFault(bad, fault)) << bad;
    }
}

// Everything but the fault keeps its default, so unaffected requests still give the usual answers
// such as "VRSE1.05,".
PrinterConfig WithFault(PrinterFault fault) {
    PrinterConfig config;
    config.fault = fault;
    return config;
}

TEST_F(SimPrinterTest, FaultSilentNeverAnswers) {
    Connect(WithFault(PrinterFault::kSilent));
    ASSERT_TRUE(Send(Frame::StatusRequest("VRS")));
    EXPECT_EQ(Receive(), "");
    ASSERT_TRUE(Send(Frame::Firmware("abc")));
    EXPECT_EQ(Receive(), "");
    ASSERT_TRUE(Send(Frame::Command("UPG")));
    // Silence concerns the answers only; the printer still carries out the command.
    EXPECT_TRUE(printer->UpgradeOrdered());
}

TEST_F(SimPrinterTest, FaultGarbageHoldsNoKey) {
    Connect(WithFault(PrinterFault::kGarbage));
    // Both kinds of request are tried because each has its own answer. Bytes do arrive, unlike
    // with the silent fault, but a reader searching for a key finds none.
    for (const std::string& request : {Frame::StatusRequest("VRS"), Frame::Firmware("abc")}) {
        ASSERT_TRUE(Send(request));
        const std::string answer = Receive();
        EXPECT_FALSE(answer.empty());
        for (const char* key : {"VRS", "CHK", "STA"}) {
            EXPECT_EQ(answer.find(key), std::string::npos) << key;
        }
    }
}

TEST_F(SimPrinterTest, FaultsOfTheChecksumAnswer) {
    Connect(WithFault(PrinterFault::kWrongChecksum));
    ASSERT_TRUE(Send(Frame::Firmware("\x01\x02")));
    // The true sum is 1 + 2 = 3, so the answer is well formed but one too high.
    EXPECT_EQ(Receive(), "CHK4,");
    // The status answers are not affected.
    ASSERT_TRUE(Send(Frame::StatusRequest("VRS")));
    EXPECT_EQ(Receive(), "VRSE1.05,");

    // The fault is changed on the connected printer and applies from the next answer on.
    printer->Printer().fault = PrinterFault::kNoChecksum;
    ASSERT_TRUE(Send(Frame::Firmware("\x01\x02")));
    const std::string answer = Receive();
    EXPECT_FALSE(answer.empty());
    EXPECT_EQ(answer.find("CHK"), std::string::npos);

    printer->Printer().fault = PrinterFault::kNone;
    // A raw answer is sent exactly as written in place of the computed one, which lets a test feed
    // a reader odd spacing and stray text.
    printer->Printer().rawChecksumAnswer = "xxCHK 12abc";
    ASSERT_TRUE(Send(Frame::Firmware("\x01")));
    EXPECT_EQ(Receive(), "xxCHK 12abc");
    printer->Printer().rawStatusAnswer = "STA12,";
    ASSERT_TRUE(Send(Frame::StatusRequest("ERR")));
    EXPECT_EQ(Receive(), "STA12,");
}

TEST_F(SimPrinterTest, FaultDisconnectFailsHalfwayAndTheDeviceIsGone) {
    Connect(WithFault(PrinterFault::kDisconnect));
    const std::string data(1000, '\x07');
    // The announced length fixes the halfway point: 1000 bytes put the disconnect at 500.
    ASSERT_TRUE(Send(Frame::FirmwareHeader(1000)));
    std::uint32_t accepted = 0;
    EXPECT_TRUE(Send(data.substr(0, 400), &accepted));
    EXPECT_FALSE(Send(data.substr(400), &accepted));
    // After the first 400 bytes only 100 more fit before byte 500. The write fails but still
    // reports those 100.
    EXPECT_EQ(accepted, 100u);
    EXPECT_EQ(printer->FirmwareBytesReceived(), 500u);
    EXPECT_FALSE(printer->Present());
    EXPECT_FALSE(Send(Frame::DataEnd()));
    EXPECT_EQ(OpenWrite(), kInvalidHandle);
}

TEST_F(SimPrinterTest, DisconnectAtZeroFailsTheHeader) {
    PrinterConfig config;
    // Zero is a real position and not "off": the device goes before the first data byte, so even a
    // write holding the whole transfer fails.
    config.disconnectAtFirmwareByte = 0;
    Connect(config);
    EXPECT_FALSE(Send(Frame::Firmware("abc")));
    EXPECT_EQ(printer->FirmwareBytesReceived(), 0u);
    EXPECT_FALSE(printer->Present());
}

TEST_F(SimPrinterTest, FaultBusyRefusesOnlyExclusiveOpens) {
    // Add is used because the test opens its own handles. The fault acts like another program
    // holding the device shared, so shared and pipe opens still work.
    Add(WithFault(PrinterFault::kBusy));
    const unsigned rw = kAccessRead | kAccessWrite;
    EXPECT_EQ(bus.OpenExisting(printer->Path(), rw, kShareNone).handle, kInvalidHandle);
    const Handle shared = bus.OpenExisting(printer->Path(), rw, kShareRead | kShareWrite).handle;
    EXPECT_NE(shared, kInvalidHandle);
    EXPECT_NE(OpenWrite(), kInvalidHandle);
}

TEST_F(SimPrinterTest, FaultNoReadPipe) {
    // Connect would not do here, since it insists on both pipes opening.
    Add(WithFault(PrinterFault::kNoReadPipe));
    EXPECT_NE(OpenWrite(), kInvalidHandle);
    EXPECT_EQ(OpenRead(), kInvalidHandle);
}

TEST_F(SimPrinterTest, FaultUpgFailsOnlyTheUpgradeWrite) {
    Connect(WithFault(PrinterFault::kUpgFails));
    EXPECT_FALSE(Send(Frame::Command("UPG")));
    // The failed write must not count as an order, and the printer stays present and keeps
    // answering, unlike after a disconnect.
    EXPECT_FALSE(printer->UpgradeOrdered());
    EXPECT_TRUE(printer->Present());
    ASSERT_TRUE(Send(Frame::StatusRequest("VRS")));
    EXPECT_EQ(Receive(), "VRSE1.05,");
    ASSERT_TRUE(Send(Frame::Firmware("ab")));
    EXPECT_EQ(Receive(), "CHK195,");
}

}  // namespace
}  // namespace platform::sim
