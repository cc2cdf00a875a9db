// The simulated USB bus: devices with Windows-style interface paths, and card
// printers that speak the printer protocol on their two pipes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/printer_directory.h"
#include "platform/sim/sim_clock.h"
#include "platform/windows/device_io.h"
#include "platform/windows/device_setup.h"

namespace platform::sim {

enum class PrinterFault {
    kNone,
    kSilent,         // never answers
    kGarbage,        // answers every request with bytes that hold no key
    kWrongChecksum,  // answers a transfer with the byte sum + 1
    kNoChecksum,     // answers a transfer without "CHK"
    kDisconnect,     // gone halfway through the firmware
    kBusy,           // held shared by another program
    kNoReadPipe,     // offers only the write pipe
    kUpgFails,       // the write of the upgrade command fails
    kUpgIgnored,     // takes the upgrade command but keeps its version
};

// "none", "silent", "garbage", "wrong-checksum", "no-checksum", "disconnect",
// "busy", "no-read-pipe", "upg-fails", "upg-ignored". False for any other
// word.
bool ParseFault(std::string_view word, PrinterFault& fault);

struct DeviceConfig {
    std::uint16_t vendorId = kPrinterVendorId;
    std::uint16_t productId = 0x0031;
    WString serial = u"SIM0001";  // the instance part of the device path
    // Replaces the whole device path (odd paths in tests). Empty: the form
    // \\?\usb#vid_xxxx&pid_xxxx#<serial>#{a5dcbf10-6530-11d2-901f-00c04fb951ed}
    WString pathOverride;
    bool openFails = false;        // every open of the device or its pipes fails
    bool busy = false;             // held shared elsewhere: exclusive opens fail
    bool heldExclusively = false;  // held with no sharing elsewhere: every open fails
    bool accessDenied = false;     // every open fails for lack of permission
    // The printer installed for this device (its queue); empty when none.
    // The first queue installed for the device names it.
    WString installedName;
};

class SimBus;

// Any USB device on the bus (a mouse, a keyboard, a printer).
class SimDevice {
public:
    explicit SimDevice(DeviceConfig config);
    virtual ~SimDevice();
    SimDevice(const SimDevice&) = delete;
    SimDevice& operator=(const SimDevice&) = delete;

    const DeviceConfig& Config() const { return m_config; }
    DeviceConfig& Config() { return m_config; }
    WString Path() const;
    bool Present() const { return m_present; }
    // From now on: not listed, every open, read and write on it fails.
    void Unplug() { m_present = false; }

    struct OpenRecord {
        WString path;
        unsigned access;
        unsigned share;
        bool ok;
    };
    // Every open attempt of the device or its pipes.
    const std::vector<OpenRecord>& Opens() const { return m_opens; }
    // Handles of this device and its pipes still open.
    int OpenHandleCount() const { return m_openHandles; }

protected:
    friend class SimBus;
    friend class SimPrinterDirectory;
    friend class SimPrinterPort;

    virtual bool Busy() const { return m_config.busy; }
    virtual bool HasWritePipe() const { return false; }
    virtual bool HasReadPipe() const { return false; }
    // Bytes arriving on the write pipe; `accepted` how many were taken.
    virtual bool PipeWrite(const std::uint8_t* data, std::uint32_t length,
                           std::uint32_t writeTimeoutMs, std::uint32_t& accepted);
    // Bytes waiting in the read pipe, at most `capacity`; 0 when none.
    virtual std::uint32_t PipeRead(std::uint8_t* buffer, std::uint32_t capacity);

private:
    DeviceConfig m_config;
    bool m_present = true;
    std::vector<OpenRecord> m_opens;
    int m_openHandles = 0;
    int m_exclusiveHandles = 0;
};

// How a simulated printer behaves. Its protocol:
//  - frames start with nine 05 bytes and 01 and end with 2C 1C 03;
//  - "REQ,STA,<name>" answers "<name><value>," (VRS gives `version`, other
//    names those of `statusValues`; unknown names get no answer);
//  - "REQ,FRM<n>," 2C 1C, n bytes, 03 answers "CHK<sum>,", the byte sum
//    wrapping mod 2^32 printed as a signed 32-bit decimal;
//  - "REQ,UPG" records that the upgrade was ordered, and from then on VRS
//    gives `versionAfterUpgrade` when there is one (unless upg-ignored);
//  - other frames are taken silently, bytes outside frames are ignored.
// Answers wait in the read pipe until read.
struct PrinterConfig {
    DeviceConfig device;
    std::string version = "E1.05";
    // The version reported once "UPG" was taken; none: unchanged.
    std::optional<std::string> versionAfterUpgrade;
    PrinterFault fault = PrinterFault::kNone;
    std::map<std::string, std::string> statusValues;  // extra STA answers, e.g. {"MDL","X1"}
    // Writes fail once this many firmware bytes were taken (0: the header
    // itself fails); the device is gone from then on.
    std::optional<std::uint64_t> disconnectAtFirmwareByte;
    std::optional<std::string> rawChecksumAnswer;   // answer to a transfer, verbatim
    std::optional<std::string> rawStatusAnswer;     // answer to any status request, verbatim
    std::uint32_t maxAcceptPerWrite = 0xFFFFFFFFu;  // partial writes
    int emptyReadsBeforeAnswer = 0;                 // first N reads after a request time out
    // False: Received() and WriteSizes() stay empty, so a long transfer costs
    // no memory (the program's --simulate never looks at them).
    bool keepReceived = true;
};

class SimPrinter : public SimDevice {
public:
    // A frame (other than firmware data) longer than this is dropped: the
    // printer resynchronises on the next frame start.
    static constexpr std::size_t kMaxFrameBytes = 4096;
    // Answers not read are dropped beyond this many bytes in the read pipe.
    static constexpr std::size_t kMaxWaitingBytes = 65536;

    SimPrinter(PrinterConfig config, VirtualClock& clock);
    ~SimPrinter() override;

    const PrinterConfig& Printer() const { return m_printer; }
    PrinterConfig& Printer() { return m_printer; }
    const std::string& Received() const { return m_received; }  // every accepted byte
    std::vector<std::uint32_t> WriteSizes() const { return m_writeSizes; }
    bool UpgradeOrdered() const { return m_upgradeOrdered; }
    std::uint64_t FirmwareBytesReceived() const { return m_firmwareBytes; }
    // Number of complete firmware transfers (header, data, end byte).
    int TransfersCompleted() const { return m_transfers; }
    // Bytes waiting in the read pipe.
    std::size_t Waiting() const { return m_answers.size() - m_answerPos; }
    void QueueAnswer(std::string bytes);
    // Every received byte is also appended to this file (truncated first).
    // False when it cannot be created, or when something other than a
    // regular file is there (a link is not followed, a FIFO not waited on).
    bool SetCaptureFile(const std::string& nativePath);
    // The request frames taken, without their framing ("REQ,STA,VRS");
    // kept like Received().
    const std::vector<std::string>& Requests() const { return m_requests; }
    // The two pipes as a host reaches them, for an emulator that carries
    // the printer on a USB bus of its own.
    bool HostWrite(const std::uint8_t* data, std::uint32_t length, std::uint32_t& accepted) {
        return PipeWrite(data, length, 0, accepted);
    }
    std::uint32_t HostRead(std::uint8_t* buffer, std::uint32_t capacity) {
        return PipeRead(buffer, capacity);
    }

protected:
    bool Busy() const override;
    bool HasWritePipe() const override { return true; }
    bool HasReadPipe() const override;
    bool PipeWrite(const std::uint8_t* data, std::uint32_t length, std::uint32_t writeTimeoutMs,
                   std::uint32_t& accepted) override;
    std::uint32_t PipeRead(std::uint8_t* buffer, std::uint32_t capacity) override;

private:
    enum class State { kIdle, kFrame, kFirmware, kFirmwareEnd };

    bool TakeByte(std::uint8_t byte);  // false: the write fails at this byte
    // Firmware data in bulk: how many of `count` bytes belong to the file and
    // were taken before a disconnect.
    std::uint32_t TakeFirmware(const std::uint8_t* data, std::uint32_t count);
    bool StartFirmware(std::uint64_t length);
    void FrameComplete(const std::string& body);
    void Answer(std::string bytes);
    void AnswerTransfer();

    PrinterConfig m_printer;
    VirtualClock& m_clock;
    State m_state = State::kIdle;
    int m_startRun = 0;  // 05 bytes in a row
    std::string m_frame;
    std::uint64_t m_firmwareLength = 0;
    std::uint64_t m_firmwareTaken = 0;
    std::optional<std::uint64_t> m_disconnectAt;
    std::uint32_t m_sum = 0;
    std::string m_received;
    std::vector<std::string> m_requests;
    std::vector<std::uint32_t> m_writeSizes;
    bool m_upgradeOrdered = false;
    std::uint64_t m_firmwareBytes = 0;
    int m_transfers = 0;
    std::string m_answers;
    std::size_t m_answerPos = 0;
    int m_emptyReadsLeft = 0;
    std::unique_ptr<IOutputFile> m_capture;
};

// The bus is the Windows printer directory's device setup and device I/O.
class SimBus : public windows::IDeviceSetup, public windows::IDeviceIo {
public:
    explicit SimBus(VirtualClock& clock);
    ~SimBus() override;

    SimPrinter& AddPrinter(PrinterConfig config = {});
    SimDevice& AddDevice(DeviceConfig config);  // not a printer: no pipes
    const std::vector<std::unique_ptr<SimDevice>>& Devices() const { return m_devices; }
    void SetListFails(bool fails) { m_listFails = fails; }  // no list at all
    bool ListFails() const { return m_listFails; }
    void SetPathReadFails(std::uint32_t index) { m_pathFails.insert(index); }
    void SetEnumFails(std::uint32_t index) {
        m_enumFails.insert(index);
    }  // Failed, not NoMoreItems
    int OpenHandleCount() const { return static_cast<int>(m_handles.size()); }
    VirtualClock& Clock() { return m_clock; }

    // IDeviceSetup
    std::unique_ptr<windows::IDeviceInterfaceList> GetPresentInterfaces(
        const windows::InterfaceClassGuid& interfaceClass) override;

    // IDeviceIo
    Handle OpenExisting(const WString& path, unsigned access, unsigned share) override;
    bool LastOpenDenied() override { return m_lastOpenDenied; }
    bool Read(Handle handle, void* buffer, std::uint32_t capacity,
              std::uint32_t& received) override;
    bool Write(Handle handle, const void* buffer, std::uint32_t length,
               std::uint32_t& accepted) override;
    bool Close(Handle handle) override;
    bool GetCommTimeouts(Handle handle, windows::CommTimeouts& timeouts) override;
    bool SetCommTimeouts(Handle handle, const windows::CommTimeouts& timeouts) override;

private:
    enum class Target { kDevice, kWritePipe, kReadPipe };
    struct OpenHandle {
        SimDevice* device;
        Target target;
        unsigned access;
        unsigned share;
        windows::CommTimeouts timeouts;
        bool timeoutsSet;
    };

    OpenHandle* Find(Handle handle);

    VirtualClock& m_clock;
    std::vector<std::unique_ptr<SimDevice>> m_devices;
    std::map<Handle, OpenHandle> m_handles;
    Handle m_nextHandle = 0x100;
    bool m_listFails = false;
    bool m_lastOpenDenied = false;
    std::set<std::uint32_t> m_pathFails;
    std::set<std::uint32_t> m_enumFails;
};

}  // namespace platform::sim
