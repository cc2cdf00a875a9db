/*
 * Runs the printer's framed message exchange over a USB device that the class owns, and deals with
 * a lost connection itself by asking the user to retry. Connect opens the device and then reads
 * the version to set the family, which filters later commands and selects slow polling. The
 * constructor has to run before any message is built, since names are taken from the global table
 * it fills. That table and the buffers are shared by every object, so exchanges must not overlap
 * even on different objects. Failures come back without a reason.
 */
#include "protocol/msg_if.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "link/usb_device.h"
#include "localization/translation_table.h"
#include "platform/platform.h"

// The longest names, such as LAM_DLY, have seven characters and just fit with their terminating
// zero. Entries are empty until a CTessivonMsgIF is constructed.
char g_commandNames[kCommandCount][8];

namespace {

const char* const kNames[kCommandCount] = {
    "MSR",     "BSR",     "PSR",     "CHK",     "VRS",     "MDL",     "VID",     "PID",
    "USN",     "UPN",     "BACK",    "BAR",     "CAM",     "DBA",     "DYE",     "ENC",
    "FED",     "FFF",     "FLIP",    "RED",     "SPD",     "TAC",     "TOS",     "TST",
    "CLN",     "CHP",     "EJT",     "GEM",     "MIF",     "RAMP",    "PRINT",   "SET",
    "UNSET",   "DBG",     "LCX",     "HEAD",    "HFD",     "OKY",     "CAN",     "FPP",
    "FDC",     "CCP",     "FSS",     "FSP",     "FEP",     "CLP",     "CRQ",     "DEF",
    "TCP",     "TCQ",     "CPQ",     "TPQ",     "TCN",     "DFR",     "CCQ",     "ERR",
    "FRM",     "UPG",     "LBM",     "PBM",     "TGD",     "TGH",     "TGL",     "TGT",
    "TGS",     "MTT",     "QPR",     "MAC",     "LAM_DLY", "LAM_SPD", "LAM_LEN", "LAM_END",
    "LAM_STA", "LAM_DEG", "LAM_FLM", "LAM_KBD", "LAM_MOD", "IPA",     "SNM",     "GWY",
    "DYN"};

const unsigned char kFrameStart[10] = {5, 5, 5, 5, 5, 5, 5, 5, 5, 1};
// 0x2C is the comma that ends the last field. The firmware header uses only the first two bytes;
// the third follows after the data as kEndOfData.
const unsigned char kFrameEnd[3] = {0x2C, 0x1C, 0x03};
const char kCommandHead[] = "REQ,";
const char kStatusHead[] = "REQ,STA,";
const unsigned char kEndOfData = 0x03;

constexpr std::uint32_t kCommandWaitMs = 200;
constexpr std::uint32_t kChecksumWaitMs = 500;
constexpr std::uint32_t kReconnectWaitMs = 2000;
// The file is read in large blocks and sent in pieces of 1024 bytes.
constexpr std::size_t kFileBlockSize = 64 * 1024;
// Must not exceed kMessageBufferSize, because each piece is copied into g_transferBuffer before it
// is written.
constexpr std::size_t kPieceSize = 1024;

// One buffer per kind of exchange, reused on every call. The answer buffers
// have room for a terminator after a full 1024-byte answer.
unsigned char g_commandBuffer[kMessageBufferSize];
unsigned char g_requestBuffer[kMessageBufferSize];
char g_requestAnswer[kMessageBufferSize + 1];
unsigned char g_transferBuffer[kMessageBufferSize];
char g_transferAnswer[kMessageBufferSize + 1];
unsigned char g_fileBlock[kFileBlockSize];

// Appends bytes to a message under construction.
class MessageBuilder {
public:
    explicit MessageBuilder(unsigned char* buffer) : m_buffer(buffer) {}
    MessageBuilder& Add(const void* data, std::size_t count) {
        std::memcpy(m_buffer + m_length, data, count);
        m_length += count;
        return *this;
    }
    MessageBuilder& Add(const char* text) { return Add(text, std::strlen(text)); }
    int Length() const { return static_cast<int>(m_length); }

private:
    unsigned char* m_buffer;
    std::size_t m_length = 0;
};

// The firmware's pieces as one run of queued writes, ended on every way out
// of the transfer so that no later message is ever queued.
class QueuedWrites {
public:
    explicit QueuedWrites(CCharacterInterface& device) : m_device(device) {
        m_device.BeginQueuedWrites();
    }
    // On an early return the result of ending the run is dropped, since the transfer is already
    // going to be reported as failed.
    ~QueuedWrites() {
        if (!m_bEnded) m_device.EndQueuedWrites();
    }
    QueuedWrites(const QueuedWrites&) = delete;
    QueuedWrites& operator=(const QueuedWrites&) = delete;
    bool End() {
        m_bEnded = true;
        return m_device.EndQueuedWrites();
    }

private:
    CCharacterInterface& m_device;
    bool m_bEnded = false;
};

std::size_t NameLength(unsigned index) { return std::strlen(g_commandNames[index]); }

const WString kCaption = u"Firmware Updater";

}  // namespace

std::uint32_t FamilyOfVersion(const std::string& version) {
    if (version.empty()) return kFamilyOther;
    switch (version[0]) {
        case 'A':
            return kFamilyA;
        case 'V':
            return kFamilyV;
        case 'E':
            return kFamilyE;
        case 'H':
            return kFamilyH;
        case 'J':
            return kFamilyJ;
        case 'Q':
            return kFamilyQ;
        case 'U':
            return kFamilyU;
        default:
            return kFamilyOther;
    }
}

// Reads "+42 ok" as 42, because parsing ends at the first character that is no digit. `value` is
// left alone on failure, which means no digits or a number outside the signed 32-bit range.
bool ParseChecksum(const std::string& text, std::int32_t& value) {
    std::size_t position = 0;
    while (position < text.size() &&
           (text[position] == ' ' || (text[position] >= '\t' && text[position] <= '\r'))) {
        ++position;
    }
    bool negative = false;
    if (position < text.size() && (text[position] == '+' || text[position] == '-')) {
        negative = text[position] == '-';
        ++position;
    }
    long long magnitude = 0;
    bool anyDigit = false;
    for (; position < text.size() && text[position] >= '0' && text[position] <= '9'; ++position) {
        anyDigit = true;
        magnitude = magnitude * 10 + (text[position] - '0');
        // Past what any 32-bit value needs: it cannot fit.
        if (magnitude > 2147483648LL) return false;
    }
    if (!anyDigit) return false;
    const long long signedValue = negative ? -magnitude : magnitude;
    if (signedValue < INT32_MIN || signedValue > INT32_MAX) return false;
    value = static_cast<std::int32_t>(signedValue);
    return true;
}

// Fills the shared name table again with the same content for each object, while the family masks
// are the object's own.
CTessivonMsgIF::CTessivonMsgIF() {
    for (unsigned i = 0; i < kCommandCount; ++i) {
        std::memset(g_commandNames[i], 0, sizeof g_commandNames[i]);
        std::strncpy(g_commandNames[i], kNames[i], sizeof g_commandNames[i] - 1);
        m_commandFamilies[i] = 255;
    }
    // 251 is 255 without kFamilyV (4). The indexes are MDL to UPN, then LBM, PBM, MTT and QPR.
    for (unsigned i : {5u, 6u, 7u, 8u, 9u, 58u, 59u, 65u, 66u}) m_commandFamilies[i] = 251;
    for (unsigned i = 60; i <= 64; ++i) m_commandFamilies[i] = kFamilyA;
    // MAC gets 255 without the bits 1, 2 and 4, which are kFamilyOther, kFamilyA and kFamilyV.
    m_commandFamilies[67] = 248;
}

// Also drops the progress callback, which must be set again. Connect makes a new device when it
// finds none, so the object stays usable.
void CTessivonMsgIF::Reset() {
    if (m_pDevice) {
        m_pDevice->Close();
        delete m_pDevice;
    }
    m_pDevice = nullptr;
    m_family = kFamilyV;
    m_progress = nullptr;
}

bool CTessivonMsgIF::AllowedForFamily(unsigned index) const {
    return index < kCommandCount && (m_commandFamilies[index] & m_family) != 0;
}

int CTessivonMsgIF::CreateDevice() {
    if (m_pDevice) {
        m_pDevice->Close();
        delete m_pDevice;
    }
    m_pDevice = new CUSBDevice();
    return Connect();
}

// Returns 1 once the device is open and has no failure value: the retry loop breaks only after a
// successful Open, and any answer but Retry ends the program.
int CTessivonMsgIF::Connect() {
    platform::Services& os = platform::Current();
    if (!m_pDevice) m_pDevice = new CUSBDevice();
    if (!m_pDevice->Open()) {
        for (;;) {
            platform::MbResult answer = os.messageBoxes->Show(
                g_translationTable.Translate(u"Could not connect to card Printer."), kCaption,
                platform::MbButtons::kRetryCancel, platform::MbIcon::kExclamation);
            if (answer != platform::MbResult::kRetry) os.system->EndProgram(0);
            os.clock->Sleep(kReconnectWaitMs);
            if (m_pDevice->Open()) break;
        }
    }
    // Repeated on every connection, as another printer may be attached by then. RequestValue does
    // not reconnect when it fails, so this cannot lead back into Connect.
    DetectFamily();
    return 1;
}

void CTessivonMsgIF::DetectFamily() {
    std::optional<std::string> version = RequestValue(kCmdVersion);
    if (version) m_family = FamilyOfVersion(*version);
}

// The return value is the message's length, or 0 for an index past the table, and says nothing
// about success: a sent, a filtered and a failed command give the same number. *pbSent becomes
// true only after a successful write.
int CTessivonMsgIF::SendCommand(unsigned index, const char* argument, bool* pbSent) {
    if (pbSent) *pbSent = false;
    if (index >= kCommandCount) return 0;
    const std::size_t argumentLength = argument ? std::strlen(argument) : 0;
    const std::size_t length =
        sizeof kFrameStart + 4 + NameLength(index) + argumentLength + sizeof kFrameEnd;
    if (length >= kMessageBufferSize)
        return static_cast<int>(std::min<std::size_t>(length, INT_MAX));

    std::memset(g_commandBuffer, 0, sizeof g_commandBuffer);
    MessageBuilder message(g_commandBuffer);
    message.Add(kFrameStart, sizeof kFrameStart).Add(kCommandHead).Add(g_commandNames[index]);
    if (argument) message.Add(argument, argumentLength);
    message.Add(kFrameEnd, sizeof kFrameEnd);

    // Tested after the message is built because the caller gets its length even for a command this
    // family does not take.
    if (!AllowedForFamily(index)) return message.Length();

    if (m_pDevice && m_pDevice->Write(g_commandBuffer, message.Length())) {
        if (pbSent) *pbSent = true;
        platform::Current().clock->Sleep(kCommandWaitMs);
    } else {
        // May block on the retry box. The command is not sent again after the reconnect, and
        // *pbSent stays false.
        Connect();
    }
    return message.Length();
}

// A bad index, the wrong family, no device, a failed write, silence and an answer without the key
// all give the same empty result. None of them triggers a reconnect.
std::optional<std::string> CTessivonMsgIF::RequestValue(unsigned index) {
    if (index >= kCommandCount) return std::nullopt;
    const std::size_t length = sizeof kFrameStart + 8 + NameLength(index) + sizeof kFrameEnd;
    if (length >= kMessageBufferSize) return std::nullopt;

    std::memset(g_requestBuffer, 0, sizeof g_requestBuffer);
    std::memset(g_requestAnswer, 0, sizeof g_requestAnswer);
    MessageBuilder message(g_requestBuffer);
    message.Add(kFrameStart, sizeof kFrameStart)
        .Add(kStatusHead)
        .Add(g_commandNames[index])
        .Add(kFrameEnd, sizeof kFrameEnd);

    if (!AllowedForFamily(index)) return std::nullopt;
    if (!m_pDevice || !m_pDevice->Write(g_requestBuffer, message.Length())) return std::nullopt;

    const int received = m_pDevice->Read(reinterpret_cast<unsigned char*>(g_requestAnswer),
                                         static_cast<int>(kMessageBufferSize), SlowPolling());
    // A negative count from Read is turned into 0, which FindValue treats as no answer; cast
    // directly, it would become a huge length.
    return FindValue(index, g_requestAnswer, static_cast<std::size_t>(std::max(received, 0)));
}

std::optional<WString> CTessivonMsgIF::RequestValueWide(unsigned index) {
    // The request goes out as the same 8-bit bytes; only the value is widened.
    platform::ISystem& system = *platform::Current().system;
    std::optional<std::string> value = RequestValue(index);
    if (!value) return std::nullopt;
    WString wide = system.AnsiToWide(*value);
    if (wide.size() > kMessageBufferSize - 1) wide.resize(kMessageBufferSize - 1);
    return wide;
}

// Shows the value in upper case and returns the low byte of its first character: "v2" is shown as
// "V2" and gives 86. On a failed request the control keeps its old text and the result is 0, the
// same as for an empty value.
unsigned char CTessivonMsgIF::ShowValue(unsigned index, platform::IDialogView& view,
                                        int controlId) {
    std::optional<WString> value = RequestValueWide(index);
    if (!value) return 0;
    const WString upper = AsciiUpper(*value);
    view.SetControlText(controlId, upper);
    return upper.empty() ? 0 : static_cast<unsigned char>(upper[0] & 0xFF);
}

// Writes into `answer`: the comma after the value becomes a zero, so a second search in the same
// buffer sees nothing behind it.
std::optional<std::string> CTessivonMsgIF::FindValue(unsigned index, char* answer,
                                                     std::size_t length) {
    if (index >= kCommandCount || length == 0 || answer[0] == '\0') return std::nullopt;
    const std::size_t textLength =
        static_cast<std::size_t>(std::find(answer, answer + length, '\0') - answer);
    const char* key = index == kCmdError ? "STA" : g_commandNames[index];
    const std::size_t keyLength = std::strlen(key);

    char* end = answer + textLength;
    // Finds the first match at any place, not only at the start of a field: in "STA,CHK77," the
    // key CHK leads to "77".
    const char* found = std::search(answer, end, key, key + keyLength);
    if (found == end) return std::nullopt;

    char* valueStart = answer + (found - answer) + keyLength;
    char* comma = std::find(valueStart, end, ',');
    if (comma != end) *comma = '\0';
    return std::string(valueStart, comma);
}

FirmwareTransferResult CTessivonMsgIF::SendFirmware(platform::IInputFile& file) {
    FirmwareTransferResult result;
    platform::Services& os = platform::Current();

    // Measured once and used for the header, the loop and the final comparison, so bytes appended
    // to the file later are not sent.
    const std::uint64_t fileLength = file.Length();
    file.SeekToBegin();
    // The header carries the length as a signed 32-bit number; a longer file
    // cannot be announced truthfully.
    if (fileLength > static_cast<std::uint64_t>(INT32_MAX) || !m_pDevice) return result;
    const std::string digits = DecimalText(static_cast<long long>(fileLength));

    const std::size_t headerLength = sizeof kFrameStart + 4 + 3 + digits.size() + 2;
    if (headerLength >= kMessageBufferSize) return result;

    std::memset(g_transferBuffer, 0, sizeof g_transferBuffer);
    MessageBuilder header(g_transferBuffer);
    header.Add(kFrameStart, sizeof kFrameStart)
        .Add(kCommandHead)
        .Add(g_commandNames[kCmdFirmware])
        .Add(digits.data(), digits.size())
        .Add(kFrameEnd, 2);
    if (!m_pDevice->Write(g_transferBuffer, header.Length())) return result;

    // Every byte must reach the printer: a write that fails ends the transfer
    // (a printer that stopped taking data would otherwise cost a time-out per
    // piece), and it can then never count as confirmed. The pieces may be in
    // flight together; every one of them has reached the printer or failed
    // before the answer is read.
    QueuedWrites queued(*m_pDevice);
    std::uint64_t sent = 0;
    if (m_progress) m_progress(0, fileLength);
    while (sent < fileLength) {
        const std::size_t wanted =
            static_cast<std::size_t>(std::min<std::uint64_t>(kFileBlockSize, fileLength - sent));
        const std::size_t got = file.Read(g_fileBlock, wanted);
        if (got == 0) break;
        for (std::size_t offset = 0; offset < got; offset += kPieceSize) {
            const std::size_t piece = std::min(kPieceSize, got - offset);
            std::memcpy(g_transferBuffer, g_fileBlock + offset, piece);
            if (!m_pDevice->Write(g_transferBuffer, static_cast<int>(piece))) return result;
        }
        sent += got;
        if (m_progress) m_progress(sent, fileLength);
    }
    // A file that shrank while it was sent left the printer short of bytes.
    if (sent != fileLength) return result;

    // The end byte is written before End drains the run. If that write fails, End is skipped here
    // and the destructor of `queued` does the draining.
    if (!m_pDevice->Write(&kEndOfData, 1) || !queued.End()) return result;

    std::memset(g_transferBuffer, 0, sizeof g_transferBuffer);
    std::memset(g_transferAnswer, 0, sizeof g_transferAnswer);
    os.clock->Sleep(kChecksumWaitMs);
    const int received = m_pDevice->Read(reinterpret_cast<unsigned char*>(g_transferAnswer),
                                         static_cast<int>(kMessageBufferSize), SlowPolling());
    std::optional<std::string> value =
        FindValue(kCmdChecksum, g_transferAnswer, static_cast<std::size_t>(std::max(received, 0)));
    if (!value) return result;
    result.bChecksumReceived = ParseChecksum(*value, result.checksum);
    if (!result.bChecksumReceived) result.checksum = 0;
    return result;
}

// Keeps the device object, so Connect can open it again without making a new one.
void CTessivonMsgIF::CloseLink() {
    if (m_pDevice) m_pDevice->Close();
}
