// An emulated USB card printer for the Linux back end's tests.
//
// umockdev gives the printer a sysfs device and a usbfs device node; every
// ioctl that libusb makes on the node (in this process or in a child started
// with this process's environment) is answered here. What the bulk
// transfers carry is judged by the simulator's printer (platform/sim), the
// same model the unit tests, --simulate and the real-kernel emulator use:
// this file only plays the USB device around it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

typedef struct _UMockdevTestbed UMockdevTestbed;

namespace linux_test {

struct FakePrinterSpec {
    std::uint16_t vendorId = 0x5E2A;
    std::uint16_t productId = 0x0031;
    std::string serial = "TS000001";
    // Whether sysfs carries the serial attribute; without it the serial is
    // read from the string descriptor.
    bool serialInSysfs = true;
    bool hasInEndpoint = true;
    bool hasOutEndpoint = true;
    // A kernel printer driver bound to the interface at the start.
    bool kernelDriverBound = false;
    // Another program has claimed the interface: every claim fails busy.
    bool heldByOther = false;
    // The device disappears after this many firmware bytes (0: never).
    std::uint64_t unplugAfterFirmwareBytes = 0;
    // The printer stops taking data after this many bytes in all (0: never);
    // a write then waits until the host gives up on it.
    std::uint64_t stallAfterBytes = 0;
    std::string version = "V2.01";
    // The version it reports once it took "UPG"; none: it keeps its version.
    std::optional<std::string> versionAfterUpgrade;
    // The printer takes every command but never answers.
    bool silent = false;
    // The device node admits root only and no emulation stands behind it,
    // so an unprivileged user's open fails for lack of permission.
    bool rootOnly = false;
};

// What the printer saw. A snapshot, safe to read from the test thread.
struct FakePrinterLog {
    std::vector<std::string> commands;  // the requests: "STA,VRS", "UPG", ...
    std::uint64_t firmwareBytes = 0;    // firmware bytes taken, in all transfers
    bool firmwareComplete = false;      // a transfer ended with its end byte
    bool upgraded = false;
    bool unplugged = false;
    bool kernelDriverBound = false;
    bool claimed = false;
    int clientsConnected = 0;
    int driverDetaches = 0;
    int driverReattaches = 0;
    std::vector<std::size_t> outTransferSizes;
    int transfersCancelled = 0;  // bulk transfers the host discarded in flight
    int readsWaiting = 0;        // bulk IN transfers submitted and not answered yet
    std::uint64_t bytesTaken = 0;
};

class FakeUsbPrinter;

// One umockdev testbed with any number of printers (and other devices).
// Create it before the code under test initialises libusb: libusb takes its
// device list at start-up.
class FakeUsbBus {
public:
    FakeUsbBus();
    ~FakeUsbBus();
    FakeUsbBus(const FakeUsbBus&) = delete;
    FakeUsbBus& operator=(const FakeUsbBus&) = delete;

    FakeUsbPrinter& AddPrinter(const FakePrinterSpec& spec);
    // Sends udev's event for the printer ("add", "remove"), as the kernel
    // does when it is plugged in or pulled out.
    void Announce(const FakeUsbPrinter& printer, const char* action);
    // The testbed's root folder (what UMOCKDEV_DIR names).
    std::string RootDir() const;
    // Lets an unprivileged child reach the testbed (the root-only nodes
    // stay closed to it).
    void OpenToEveryone();

private:
    UMockdevTestbed* m_testbed;
    std::vector<std::unique_ptr<FakeUsbPrinter>> m_printers;
    int m_nextDevnum = 2;
};

class FakeUsbPrinter {
public:
    struct State;
    FakeUsbPrinter(UMockdevTestbed* testbed, const FakePrinterSpec& spec, int devnum);
    ~FakeUsbPrinter();

    FakePrinterLog Log() const;
    // Waits until what the printer saw meets `condition` (checked after each
    // request the host makes); false when `limit` passes first.
    bool WaitFor(const std::function<bool(const FakePrinterLog&)>& condition,
                 std::chrono::milliseconds limit) const;
    const FakePrinterSpec& Spec() const;
    std::string DevNode() const;
    std::string SysPath() const;
    // The printer is claimed by another program from now on (or no longer).
    void SetHeldByOther(bool held);

private:
    std::unique_ptr<State> m_state;
};

}  // namespace linux_test
