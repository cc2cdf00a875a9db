// The printer's message protocol over the byte-stream device: framed
// commands and status requests, the firmware transfer, the printer family
// and the connection loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/wide_text.h"
#include "link/character_interface.h"
#include "platform/dialog.h"
#include "platform/files.h"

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

extern char g_commandNames[kCommandCount][8];

// The family bit of a version's first character.
std::uint32_t FamilyOfVersion(const std::string& version);

// What the printer reported after a firmware transfer.
struct FirmwareTransferResult {
    // The transfer went through and the answer held a "CHK" value that is a
    // whole 32-bit number; only then is `checksum` the printer's.
    bool bChecksumReceived = false;
    std::int32_t checksum = 0;
};

// "CHK" text to number: leading blanks and a sign, then digits up to the
// first other character. False when there are no digits or the number does
// not fit 32 bits signed.
bool ParseChecksum(const std::string& text, std::int32_t& value);

class CTessivonMsgIF {
public:
    CTessivonMsgIF();
    virtual ~CTessivonMsgIF() {}

    int CreateDevice();
    int Connect();
    void DetectFamily();
    // The length of the message built, whether or not it was sent.
    // `pbSent` (optional) tells whether it reached the printer.
    int SendCommand(unsigned index, const char* argument, bool* pbSent = nullptr);
    std::optional<std::string> RequestValue(unsigned index);
    std::optional<WString> RequestValueWide(unsigned index);
    // Shows the upper-cased value in a control of the dialog; returns its
    // first character, 0 when no value or an empty one came.
    unsigned char ShowValue(unsigned index, platform::IDialogView& view, int controlId);
    FirmwareTransferResult SendFirmware(platform::IInputFile& file);
    void CloseLink();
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
    CCharacterInterface* Device() const { return m_pDevice; }
    // Back to the state of program start (tests).
    void Reset();

private:
    bool AllowedForFamily(unsigned index) const;
    int SlowPolling() const { return (m_family & kFamilyV) ? 1 : 0; }

    CCharacterInterface* m_pDevice = nullptr;
    std::uint32_t m_commandFamilies[kCommandCount];
    std::uint32_t m_family = kFamilyV;
    std::function<void(std::uint64_t, std::uint64_t)> m_progress;
};

extern CTessivonMsgIF g_msgIF;
