// The printer's message protocol over the byte link: framed commands and
// status requests, the firmware transfer and the printer family. It shows
// nothing and ends nothing: a command or request that fails returns why
// (the link's error with what the protocol was doing), and its caller
// decides whether to reconnect and what the user sees.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/page_buffer.h"
#include "common/result.h"
#include "common/wide_text.h"
#include "link/byte_link.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/system.h"

inline constexpr unsigned kCommandCount = 81;
inline constexpr unsigned kCmdChecksum = 3;   // "CHK"
inline constexpr unsigned kCmdVersion = 4;    // "VRS"
inline constexpr unsigned kCmdError = 55;     // "ERR", found under "STA"
inline constexpr unsigned kCmdFirmware = 56;  // "FRM"
inline constexpr unsigned kCmdUpgrade = 57;   // "UPG"

// Every message and every answer fits this buffer.
inline constexpr std::size_t kMessageBufferSize = 1024;

// Printer families, one bit each, from the first letter of the version.
inline constexpr std::uint32_t kFamilyOther = 1, kFamilyA = 2, kFamilyV = 4, kFamilyE = 8,
                               kFamilyH = 16, kFamilyJ = 32, kFamilyQ = 64, kFamilyU = 128;

// Which families a command may be sent to.
inline constexpr std::uint32_t kEveryFamily = 0xFF;
inline constexpr std::uint32_t kEveryFamilyButV = kEveryFamily & ~kFamilyV;
inline constexpr std::uint32_t kFamilyAOnly = kFamilyA;
inline constexpr std::uint32_t kEveryFamilyButOtherAV =
    kEveryFamily & ~(kFamilyOther | kFamilyA | kFamilyV);

// The command's name on the wire ("VRS"), or an empty text past the table.
const char* CommandName(unsigned index);
// The families the command may be sent to; none past the table.
std::uint32_t CommandFamilies(unsigned index);

// The family bit of a version's first character.
std::uint32_t FamilyOfVersion(const std::string& version);

// What the printer reported after a firmware transfer.
struct FirmwareTransferResult {
    // The transfer went through and the answer held a "CHK" value that is a
    // whole 32-bit number; only then is `checksum` the printer's.
    bool checksumReceived = false;
    std::int32_t checksum = 0;
    // Why no checksum came, with what the transfer was doing in front of
    // the link's or the file's reason: "sending the firmware: writing to the
    // printer: the printer is gone". Success when `checksumReceived`.
    tessivon::Status failure;
};

// "CHK" text to number: leading blanks and a sign, then digits up to the
// first other character. False when there are no digits or the number does
// not fit 32 bits signed.
bool ParseChecksum(const std::string& text, std::int32_t& value);

class MessageProtocol {
public:
    MessageProtocol(IByteLink& link, platform::IClock& clock, platform::ISystem& system);

    // Asks the printer its version and takes the family from it; a printer
    // that does not answer keeps the family it had.
    void DetectFamily();
    // Writes the command and, once it went out, gives the printer 200 ms
    // to act on it. Fails kRefused for a command past the table, one not for
    // this family or one too long for a message (nothing is written then),
    // else with the link's error (kGone: the printer is no longer there).
    // Blocks for the write (at most kTransferTimeoutMs) and the wait.
    tessivon::Status SendCommand(unsigned index, const char* argument = nullptr);
    // The value of the index's key in the printer's answer. Fails kRefused
    // where nothing may be asked (as SendCommand) or the answer holds no such
    // value, kTimedOut where the printer said nothing ("silent"), and with the
    // link's error where the request could not be written (kGone: "gone").
    tessivon::Result<std::string> RequestValue(unsigned index);
    tessivon::Result<WString> RequestValueWide(unsigned index);
    // Announces `length` bytes and sends the first `length` bytes of `file`
    // from its start, whatever its length is by now: the caller announces the
    // length it summed. A file that ends before that is a failed transfer.
    FirmwareTransferResult SendFirmware(platform::IInputFile& file, std::uint64_t length);
    void CloseLink() { m_link.Close(); }
    // The value of the index's key in `answer` (at most `length` bytes, up to
    // the first zero byte). The comma that ends the value is overwritten with
    // a zero byte in the answer itself.
    std::optional<std::string> FindValue(unsigned index, char* answer, std::size_t length);

    // Told how many firmware bytes went out so far, while SendFirmware runs.
    void SetProgressSink(std::function<void(std::uint64_t sent, std::uint64_t total)> sink) {
        m_progress = std::move(sink);
    }

    std::uint32_t Family() const { return m_family; }
    void SetFamily(std::uint32_t family) { m_family = family; }
    IByteLink& Link() { return m_link; }

private:
    bool AllowedForFamily(unsigned index) const;
    bool SlowPolling() const { return (m_family & kFamilyV) != 0; }

    IByteLink& m_link;
    platform::IClock& m_clock;
    platform::ISystem& m_system;
    std::uint32_t m_family = kFamilyV;
    std::function<void(std::uint64_t, std::uint64_t)> m_progress;

    // One buffer per kind of exchange, reused on every call. The answer
    // buffers have room for a terminator after a full answer.
    unsigned char m_commandBuffer[kMessageBufferSize];
    unsigned char m_requestBuffer[kMessageBufferSize];
    char m_requestAnswer[kMessageBufferSize + 1];
    unsigned char m_transferBuffer[kMessageBufferSize];
    char m_transferAnswer[kMessageBufferSize + 1];
    PageBuffer m_fileBlock;
};
