// The simulated card printer: the printer's side of the protocol, written
// apart from the program's own protocol and byte sum code so that it checks
// them instead of repeating them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/sim/sim_clock.h"
#include "platform/sim/sim_device.h"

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

}  // namespace platform::sim
