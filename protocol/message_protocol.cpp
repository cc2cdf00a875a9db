/*
 * Builds framed messages for a printer, writes them to a byte link and picks values out of the
 * answers. Each exchange fills its own member buffer through MessageBuilder; requests and the
 * firmware transfer then read one answer and pass it to FindValue. The family bit in m_family
 * decides which table entries may go out and whether reads poll slowly, so DetectFamily belongs
 * before commands that only some families take. Failures come back as a status or result naming
 * the step, and nothing is retried here. The buffers are reused without locking, so one object can
 * run one exchange at a time.
 */
#include "protocol/message_protocol.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "common/message_frame.h"

namespace {

// An entry's position in the table is the command's number, and constants such as kCmdChecksum (3)
// and kCmdFirmware (56) rely on it, so an insertion in the middle would shift every later command.
// A table with too few entries still compiles and leaves null names, which NameLength would hand
// to strlen.
struct CommandEntry {
    const char* name;
    std::uint32_t families;
};

// Every command the printer knows, at its index, with the families it may
// be sent to.
constexpr CommandEntry kCommands[kCommandCount] = {
    {"MSR", kEveryFamily},            // 0
    {"BSR", kEveryFamily},            // 1
    {"PSR", kEveryFamily},            // 2
    {"CHK", kEveryFamily},            // 3
    {"VRS", kEveryFamily},            // 4
    {"MDL", kEveryFamilyButV},        // 5
    {"VID", kEveryFamilyButV},        // 6
    {"PID", kEveryFamilyButV},        // 7
    {"USN", kEveryFamilyButV},        // 8
    {"UPN", kEveryFamilyButV},        // 9
    {"BACK", kEveryFamily},           // 10
    {"BAR", kEveryFamily},            // 11
    {"CAM", kEveryFamily},            // 12
    {"DBA", kEveryFamily},            // 13
    {"DYE", kEveryFamily},            // 14
    {"ENC", kEveryFamily},            // 15
    {"FED", kEveryFamily},            // 16
    {"FFF", kEveryFamily},            // 17
    {"FLIP", kEveryFamily},           // 18
    {"RED", kEveryFamily},            // 19
    {"SPD", kEveryFamily},            // 20
    {"TAC", kEveryFamily},            // 21
    {"TOS", kEveryFamily},            // 22
    {"TST", kEveryFamily},            // 23
    {"CLN", kEveryFamily},            // 24
    {"CHP", kEveryFamily},            // 25
    {"EJT", kEveryFamily},            // 26
    {"GEM", kEveryFamily},            // 27
    {"MIF", kEveryFamily},            // 28
    {"RAMP", kEveryFamily},           // 29
    {"PRINT", kEveryFamily},          // 30
    {"SET", kEveryFamily},            // 31
    {"UNSET", kEveryFamily},          // 32
    {"DBG", kEveryFamily},            // 33
    {"LCX", kEveryFamily},            // 34
    {"HEAD", kEveryFamily},           // 35
    {"HFD", kEveryFamily},            // 36
    {"OKY", kEveryFamily},            // 37
    {"CAN", kEveryFamily},            // 38
    {"FPP", kEveryFamily},            // 39
    {"FDC", kEveryFamily},            // 40
    {"CCP", kEveryFamily},            // 41
    {"FSS", kEveryFamily},            // 42
    {"FSP", kEveryFamily},            // 43
    {"FEP", kEveryFamily},            // 44
    {"CLP", kEveryFamily},            // 45
    {"CRQ", kEveryFamily},            // 46
    {"DEF", kEveryFamily},            // 47
    {"TCP", kEveryFamily},            // 48
    {"TCQ", kEveryFamily},            // 49
    {"CPQ", kEveryFamily},            // 50
    {"TPQ", kEveryFamily},            // 51
    {"TCN", kEveryFamily},            // 52
    {"DFR", kEveryFamily},            // 53
    {"CCQ", kEveryFamily},            // 54
    {"ERR", kEveryFamily},            // 55
    {"FRM", kEveryFamily},            // 56
    {"UPG", kEveryFamily},            // 57
    {"LBM", kEveryFamilyButV},        // 58
    {"PBM", kEveryFamilyButV},        // 59
    {"TGD", kFamilyAOnly},            // 60
    {"TGH", kFamilyAOnly},            // 61
    {"TGL", kFamilyAOnly},            // 62
    {"TGT", kFamilyAOnly},            // 63
    {"TGS", kFamilyAOnly},            // 64
    {"MTT", kEveryFamilyButV},        // 65
    {"QPR", kEveryFamilyButV},        // 66
    {"MAC", kEveryFamilyButOtherAV},  // 67
    {"LAM_DLY", kEveryFamily},        // 68
    {"LAM_SPD", kEveryFamily},        // 69
    {"LAM_LEN", kEveryFamily},        // 70
    {"LAM_END", kEveryFamily},        // 71
    {"LAM_STA", kEveryFamily},        // 72
    {"LAM_DEG", kEveryFamily},        // 73
    {"LAM_FLM", kEveryFamily},        // 74
    {"LAM_KBD", kEveryFamily},        // 75
    {"LAM_MOD", kEveryFamily},        // 76
    {"IPA", kEveryFamily},            // 77
    {"SNM", kEveryFamily},            // 78
    {"GWY", kEveryFamily},            // 79
    {"DYN", kEveryFamily},            // 80
};

using namespace tessivon::frame;
// With a larger count the array below would still compile, but its unlisted last elements would be
// zero bytes sent after kOpen.
static_assert(kLeadCount == 9, "the frame start below spells out nine lead bytes");
const unsigned char kFrameStart[kLeadCount + 1] = {kLead, kLead, kLead, kLead, kLead,
                                                   kLead, kLead, kLead, kLead, kOpen};
// The firmware header's end is the first two of these.
const unsigned char kFrameEnd[3] = {kFieldComma, kSeparator, kEnd};
// The length sums count this text as 4 and the status head as 8, written as plain numbers, so a
// change of either text must be carried there too.
const char kCommandHead[] = "REQ,";
const char kStatusHead[] = "REQ,STA,";
const unsigned char kEndOfData = kEnd;

constexpr std::uint32_t kCommandWaitMs = 200;
constexpr std::uint32_t kChecksumWaitMs = 500;
// The file is read in large blocks and sent in pieces of 1024 bytes.
constexpr std::size_t kFileBlockSize = 64 * 1024;
constexpr std::size_t kPieceSize = 1024;

// Appends bytes to a message under construction.
class MessageBuilder {
public:
    // Keeps the pointer without owning the memory or knowing its size, so callers must have
    // checked the whole message length before they add anything.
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
    explicit QueuedWrites(IByteLink& device) : m_device(device) { m_device.BeginQueuedWrites(); }
    ~QueuedWrites() {
        // Leaving early: the transfer failed already, and this end only
        // drains the run.
        if (!m_ended) static_cast<void>(m_device.EndQueuedWrites());
    }
    QueuedWrites(const QueuedWrites&) = delete;
    QueuedWrites& operator=(const QueuedWrites&) = delete;
    // Marks the run as ended before asking the link, so a failing end is reported once and the
    // destructor does not repeat it.
    tessivon::Status End() {
        m_ended = true;
        return m_device.EndQueuedWrites();
    }

private:
    IByteLink& m_device;
    bool m_ended = false;
};

std::size_t NameLength(unsigned index) { return std::strlen(kCommands[index].name); }

}  // namespace

const char* CommandName(unsigned index) {
    return index < kCommandCount ? kCommands[index].name : "";
}

std::uint32_t CommandFamilies(unsigned index) {
    return index < kCommandCount ? kCommands[index].families : 0;
}

// Looks at the first character alone and tells upper from lower case: "V2" gives kFamilyV (4),
// while "v2" gives kFamilyOther (1), as an empty version does.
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

// For " -12,7" it skips the blank, notes the sign, collects 12, stops at the comma and stores -12.
// On failure `value` keeps what it had, since it is written only after the last check.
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
    // A magnitude of 2147483648 gets through the loop because it is valid with a minus sign; here
    // "-2147483648" passes and "2147483648" is turned down.
    if (signedValue < INT32_MIN || signedValue > INT32_MAX) return false;
    value = static_cast<std::int32_t>(signedValue);
    return true;
}

// Keeps references, so the link, the clock and the system must outlive this object. The file block
// is set up once here instead of for each transfer.
MessageProtocol::MessageProtocol(IByteLink& link, platform::IClock& clock,
                                 platform::ISystem& system)
    : m_link(link), m_clock(clock), m_system(system), m_fileBlock(kFileBlockSize) {}

// The range check comes first because the table is read right after it. TGD has mask 2, so a
// printer of family 4 gives 2 & 4 = 0 and is refused.
bool MessageProtocol::AllowedForFamily(unsigned index) const {
    return index < kCommandCount && (kCommands[index].families & m_family) != 0;
}

// The question can be asked before the family is known because VRS carries every family bit. A
// family of 0, which SetFamily accepts, would block it like every other command.
void MessageProtocol::DetectFamily() {
    const tessivon::Result<std::string> version = RequestValue(kCmdVersion);
    // An answer with an empty value still counts as an answer and sets kFamilyOther; only a failed
    // request leaves the old family.
    if (version) m_family = FamilyOfVersion(version.Value());
}

// The argument follows the name with nothing between them: SPD with "5" goes out as "REQ,SPD5"
// between the frame bytes, so a separator has to be part of the argument.
tessivon::Status MessageProtocol::SendCommand(unsigned index, const char* argument) {
    if (index >= kCommandCount) {
        return tessivon::Error(tessivon::ErrorKind::kRefused, "no such command");
    }
    const std::string doing = std::string("sending ") + kCommands[index].name;
    const std::size_t argumentLength = argument ? std::strlen(argument) : 0;
    // For VRS without an argument this is 10 + 4 + 3 + 0 + 3 = 20 bytes. It is summed before
    // anything is copied because MessageBuilder cannot refuse.
    const std::size_t length =
        sizeof kFrameStart + 4 + NameLength(index) + argumentLength + sizeof kFrameEnd;
    // A message of exactly 1024 bytes is refused too, which leaves at most 1003 bytes for the
    // argument of a three-letter command.
    if (length >= kMessageBufferSize) {
        return tessivon::Error(tessivon::ErrorKind::kRefused, "the message does not fit")
            .AddContext(doing);
    }
    if (!AllowedForFamily(index)) {
        return tessivon::Error(tessivon::ErrorKind::kRefused, "not for this printer's family")
            .AddContext(doing);
    }

    std::memset(m_commandBuffer, 0, sizeof m_commandBuffer);
    MessageBuilder message(m_commandBuffer);
    message.Add(kFrameStart, sizeof kFrameStart).Add(kCommandHead).Add(kCommands[index].name);
    if (argument) message.Add(argument, argumentLength);
    message.Add(kFrameEnd, sizeof kFrameEnd);

    tessivon::Status written = m_link.Write(m_commandBuffer, message.Length());
    if (!written.Ok()) return written.AddContext(doing);
    m_clock.Sleep(kCommandWaitMs);
    return written;
}

tessivon::Result<std::string> MessageProtocol::RequestValue(unsigned index) {
    if (index >= kCommandCount) {
        return tessivon::Error(tessivon::ErrorKind::kRefused, "no such request");
    }
    const std::string doing = std::string("asking ") + kCommands[index].name;
    const std::size_t length = sizeof kFrameStart + 8 + NameLength(index) + sizeof kFrameEnd;
    if (length >= kMessageBufferSize) {
        return tessivon::Error(tessivon::ErrorKind::kRefused, "the message does not fit")
            .AddContext(doing);
    }
    if (!AllowedForFamily(index)) {
        return tessivon::Error(tessivon::ErrorKind::kRefused, "not for this printer's family")
            .AddContext(doing);
    }

    std::memset(m_requestBuffer, 0, sizeof m_requestBuffer);
    // Clears the previous answer so that its bytes cannot pass for part of a shorter new one. The
    // read below may fill all but the last byte, which therefore stays zero.
    std::memset(m_requestAnswer, 0, sizeof m_requestAnswer);
    MessageBuilder message(m_requestBuffer);
    message.Add(kFrameStart, sizeof kFrameStart)
        .Add(kStatusHead)
        .Add(kCommands[index].name)
        .Add(kFrameEnd, sizeof kFrameEnd);

    if (tessivon::Status written = m_link.Write(m_requestBuffer, message.Length()); !written) {
        return written.AddContext(doing).GetError();
    }
    tessivon::Result<std::size_t> received =
        m_link.Read(reinterpret_cast<unsigned char*>(m_requestAnswer),
                    static_cast<int>(kMessageBufferSize), SlowPolling());
    if (!received) return received.AddContext(doing).GetError();
    // A leading zero byte counts as silence. Without this test FindValue would fail on it as well,
    // and the caller would see a missing value instead of a time-out.
    if (received.Value() == 0 || m_requestAnswer[0] == '\0') {
        return tessivon::Error(tessivon::ErrorKind::kTimedOut, "the printer said nothing")
            .AddContext(doing);
    }
    std::optional<std::string> value = FindValue(index, m_requestAnswer, received.Value());
    if (!value) {
        return tessivon::Error(tessivon::ErrorKind::kRefused,
                               std::string("the answer holds no ") + kCommands[index].name)
            .AddContext(doing);
    }
    return std::move(*value);
}

tessivon::Result<WString> MessageProtocol::RequestValueWide(unsigned index) {
    // The request goes out as the same 8-bit bytes; only the value is widened.
    tessivon::Result<std::string> value = RequestValue(index);
    if (!value) return value.GetError();
    WString wide = m_system.AnsiToWide(value.Value());
    if (wide.size() > kMessageBufferSize - 1) wide.resize(kMessageBufferSize - 1);
    return wide;
}

// Takes the first place where the key occurs and returns what follows up to the next comma, or to
// the end of the text if there is none. In "STA,CHK123,X" the key CHK gives "123". The key need
// not start a field, so the same letters earlier in the answer would match first.
std::optional<std::string> MessageProtocol::FindValue(unsigned index, char* answer,
                                                      std::size_t length) {
    if (index >= kCommandCount || length == 0 || answer[0] == '\0') return std::nullopt;
    const std::size_t textLength =
        static_cast<std::size_t>(std::find(answer, answer + length, '\0') - answer);
    // The request for this index goes out with the table's name, but the value in the reply is
    // looked up under STA.
    const char* key = index == kCmdError ? "STA" : kCommands[index].name;
    const std::size_t keyLength = std::strlen(key);

    char* end = answer + textLength;
    const char* found = std::search(answer, end, key, key + keyLength);
    if (found == end) return std::nullopt;

    char* valueStart = answer + (found - answer) + keyLength;
    char* comma = std::find(valueStart, end, ',');
    // A later search in the same answer stops at this zero, so fields behind it can no longer be
    // found.
    if (comma != end) *comma = '\0';
    return std::string(valueStart, comma);
}

// Runs in a fixed order: header, data, end byte, end of the queued run, pause, then the answer. A
// failure returns early with checksumReceived false, and once the run has begun the destructor of
// `queued` drains it.
FirmwareTransferResult MessageProtocol::SendFirmware(platform::IInputFile& file,
                                                     std::uint64_t fileLength) {
    FirmwareTransferResult result;
    const auto fail = [&result](tessivon::Status why, const char* doing) {
        result.failure = why.AddContext(doing);
        return result;
    };
    const auto refuse = [&fail](const char* why, const char* doing) {
        return fail(tessivon::Error(tessivon::ErrorKind::kRefused, why), doing);
    };

    if (tessivon::Status sought = file.SeekToBegin(); !sought.Ok()) {
        return fail(sought.AddContext("reading the firmware file"), "sending the firmware");
    }
    // The header carries the length as a signed 32-bit number; a longer file
    // cannot be announced truthfully.
    if (fileLength > static_cast<std::uint64_t>(INT32_MAX)) {
        return refuse("longer than a transfer can announce", "announcing the firmware");
    }
    const std::string digits = DecimalText(static_cast<long long>(fileLength));

    // For a file of 70000 bytes this is 10 + 4 + 3 + 5 + 2 = 24; the 3 is the length of "FRM" and
    // the 2 that of the shortened frame end.
    const std::size_t headerLength = sizeof kFrameStart + 4 + 3 + digits.size() + 2;
    if (headerLength >= kMessageBufferSize) {
        return refuse("the header does not fit", "announcing the firmware");
    }

    std::memset(m_transferBuffer, 0, sizeof m_transferBuffer);
    MessageBuilder header(m_transferBuffer);
    // The closing kEnd is held back because the file's bytes follow; it goes out alone as
    // kEndOfData once they have all been written.
    header.Add(kFrameStart, sizeof kFrameStart)
        .Add(kCommandHead)
        .Add(kCommands[kCmdFirmware].name)
        .Add(digits.data(), digits.size())
        .Add(kFrameEnd, 2);
    if (tessivon::Status announced = m_link.Write(m_transferBuffer, header.Length());
        !announced.Ok()) {
        return fail(announced, "announcing the firmware");
    }

    // Every byte must reach the printer: a write that fails ends the transfer
    // (a printer that stopped taking data would otherwise cost a time-out per
    // piece), and it can then never count as confirmed. The pieces may be in
    // flight together; every one of them has reached the printer or failed
    // before the answer is read.
    QueuedWrites queued(m_link);
    std::uint64_t sent = 0;
    if (m_progress) m_progress(0, fileLength);
    while (sent < fileLength) {
        // 70000 bytes are asked for as 65536 and then 4464. The limit also keeps bytes that were
        // added to the file after it was measured from being sent.
        const std::size_t wanted =
            static_cast<std::size_t>(std::min<std::uint64_t>(kFileBlockSize, fileLength - sent));
        tessivon::Result<std::size_t> read = file.Read(m_fileBlock.Data(), wanted);
        if (!read) {
            return fail(read.AddContext("reading the firmware file").ToStatus(),
                        "sending the firmware");
        }
        const std::size_t got = read.Value();
        // A short read is fine, as the loop asks again for the rest. A read of nothing ends the
        // loop and is caught by the length comparison after it.
        if (got == 0) break;
        // The pieces go out straight from the block: the link does not keep
        // the memory beyond the call.
        for (std::size_t offset = 0; offset < got; offset += kPieceSize) {
            const std::size_t piece = std::min(kPieceSize, got - offset);
            tessivon::Status written =
                m_link.Write(m_fileBlock.Data() + offset, static_cast<int>(piece));
            if (!written.Ok()) return fail(written, "sending the firmware");
        }
        // Counts bytes handed to the link; with queued writes some may still be under way when the
        // progress is reported.
        sent += got;
        if (m_progress) m_progress(sent, fileLength);
    }
    // A file that shrank while it was sent left the printer short of bytes.
    if (sent != fileLength) return refuse("the file ended early", "sending the firmware");

    if (tessivon::Status ended = m_link.Write(&kEndOfData, 1); !ended.Ok()) {
        return fail(ended, "ending the firmware");
    }
    // A queued write can fail after Write accepted it, so this result has to be checked before any
    // answer is read.
    if (tessivon::Status drained = queued.End(); !drained.Ok()) {
        return fail(drained, "sending the firmware");
    }

    std::memset(m_transferBuffer, 0, sizeof m_transferBuffer);
    std::memset(m_transferAnswer, 0, sizeof m_transferAnswer);
    m_clock.Sleep(kChecksumWaitMs);
    const tessivon::Result<std::size_t> received =
        m_link.Read(reinterpret_cast<unsigned char*>(m_transferAnswer),
                    static_cast<int>(kMessageBufferSize), SlowPolling());
    if (!received) return fail(received.ToStatus(), "reading the checksum");
    std::optional<std::string> value = FindValue(kCmdChecksum, m_transferAnswer, received.Value());
    if (!value) return refuse("the answer holds no checksum", "reading the checksum");
    // Parsing stops at the first character that is no digit, so a value of "123AB" counts as 123.
    result.checksumReceived = ParseChecksum(*value, result.checksum);
    if (!result.checksumReceived) {
        result.checksum = 0;
        return refuse("the checksum is no whole 32-bit number", "reading the checksum");
    }
    return result;
}
