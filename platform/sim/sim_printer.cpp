#include "platform/sim/sim_printer.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <utility>

#include "common/message_frame.h"
#include "platform/portable/std_file_system.h"

namespace platform::sim {

using namespace tessivon::frame;

namespace {

// How a command frame's text ends, as the printer reads it.
const char kSeparatorChar = static_cast<char>(kSeparator);
const char kCommandEnd[] = {kFieldComma, kSeparatorChar, static_cast<char>(kEnd), '\0'};

// Holds none of the protocol's keys.
const char kGarbage[] = "#?!xq~z\x7f\xfe\xa7junk*";

std::string SignedDecimal(std::uint32_t value) {
    const std::int64_t signedValue =
        value >= 0x80000000u ? static_cast<std::int64_t>(value) - 0x100000000LL : value;
    return std::to_string(signedValue);
}

// The printer's checksum over a run of firmware bytes. Runs of 16 bytes go
// into 16 lanes of 16 bits, a shape the compiler turns into vector
// additions; the lanes are added into the sum every 256 runs, before they
// could overflow (256 * 255 < 65536). The simulated printer sums every byte
// of a simulated update: a plain loop here would be counted against the
// updater by the benchmark of a whole simulated update.
//
// Where the toolchain can pick a function's form when the program starts
// (GCC and Clang on Linux), an AVX2 form is built beside the plain one. Not
// under ThreadSanitizer: the picking runs while the program is loaded,
// before the sanitizer is set up, and its instrumented code crashes there.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TESSIVON_THREAD_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define TESSIVON_THREAD_SANITIZED 1
#endif
#if defined(__x86_64__) && defined(__linux__) && (defined(__GNUC__) || defined(__clang__)) && \
    !defined(TESSIVON_THREAD_SANITIZED)
__attribute__((target_clones("avx2", "default")))
#endif
std::uint32_t
SumRun(const std::uint8_t* data, std::uint32_t count) {
    // Indices of the machine's width: a 32-bit index that could wrap keeps
    // the compiler from taking the bytes as one contiguous run.
    constexpr std::size_t kLanes = 16;
    constexpr std::size_t kRunsBetweenFolds = 256;
    const std::size_t length = count;
    std::uint32_t sum = 0;
    std::size_t i = 0;
    while (length - i >= kLanes) {
        std::uint16_t lanes[kLanes] = {};
        const std::size_t runs = std::min((length - i) / kLanes, kRunsBetweenFolds);
        for (std::size_t run = 0; run < runs; ++run, i += kLanes) {
            for (std::size_t k = 0; k < kLanes; ++k) {
                lanes[k] = static_cast<std::uint16_t>(lanes[k] + data[i + k]);
            }
        }
        for (std::uint16_t lane : lanes) sum += lane;
    }
    for (; i < length; ++i) sum += data[i];
    return sum;
}

// "REQ,FRM<digits>," 2C 1C: the announced length, or nothing.
std::optional<std::uint64_t> FirmwareHeaderLength(const std::string& frame) {
    constexpr std::string_view kHead = "REQ,FRM";
    if (frame.size() < kHead.size() + 3 || frame.compare(0, kHead.size(), kHead) != 0 ||
        frame[frame.size() - 2] != kFieldComma || frame.back() != kSeparatorChar) {
        return std::nullopt;
    }
    const std::size_t digitsEnd = frame.size() - 2;
    if (digitsEnd - kHead.size() > 19) {
        return std::nullopt;
    }
    std::uint64_t length = 0;
    for (std::size_t i = kHead.size(); i < digitsEnd; ++i) {
        if (frame[i] < '0' || frame[i] > '9') {
            return std::nullopt;
        }
        length = length * 10 + static_cast<std::uint64_t>(frame[i] - '0');
    }
    return length;
}

}  // namespace

bool ParseFault(std::string_view word, PrinterFault& fault) {
    static constexpr std::pair<std::string_view, PrinterFault> kWords[] = {
        {"none", PrinterFault::kNone},
        {"silent", PrinterFault::kSilent},
        {"garbage", PrinterFault::kGarbage},
        {"wrong-checksum", PrinterFault::kWrongChecksum},
        {"no-checksum", PrinterFault::kNoChecksum},
        {"disconnect", PrinterFault::kDisconnect},
        {"busy", PrinterFault::kBusy},
        {"no-read-pipe", PrinterFault::kNoReadPipe},
        {"upg-fails", PrinterFault::kUpgFails},
        {"upg-ignored", PrinterFault::kUpgIgnored},
    };
    for (const auto& [name, value] : kWords) {
        if (word == name) {
            fault = value;
            return true;
        }
    }
    return false;
}

SimPrinter::SimPrinter(PrinterConfig config, VirtualClock& clock)
    : SimDevice(config.device), m_printer(std::move(config)), m_clock(clock) {}

SimPrinter::~SimPrinter() = default;

bool SimPrinter::Busy() const {
    return SimDevice::Busy() || m_printer.fault == PrinterFault::kBusy;
}

bool SimPrinter::HasReadPipe() const { return m_printer.fault != PrinterFault::kNoReadPipe; }

void SimPrinter::QueueAnswer(std::string bytes) {
    // Drop what was read already, so a pipe that is never drained completely
    // stays within its limit.
    m_answers.erase(0, m_answerPos);
    m_answerPos = 0;
    const std::size_t room = kMaxWaitingBytes - std::min(kMaxWaitingBytes, Waiting());
    m_answers.append(bytes, 0, std::min(room, bytes.size()));
}

bool SimPrinter::SetCaptureFile(const std::string& nativePath) {
    m_capture = portable::OpenRegularForWrite(std::filesystem::u8path(nativePath));
    return m_capture != nullptr;
}

bool SimPrinter::PipeWrite(const std::uint8_t* data, std::uint32_t length,
                           std::uint32_t writeTimeoutMs, std::uint32_t& accepted) {
    if (m_printer.keepReceived) {
        m_writeSizes.push_back(length);
    }
    accepted = 0;
    if (length == 0) {
        return true;
    }
    const std::uint32_t limit = std::min(length, m_printer.maxAcceptPerWrite);
    if (limit == 0) {
        m_clock.Elapse(writeTimeoutMs);
        return false;
    }
    std::uint32_t taken = 0;
    bool ok = true;
    while (taken < limit) {
        if (m_state == State::kFirmware) {
            const std::uint32_t bulk = TakeFirmware(data + taken, limit - taken);
            taken += bulk;
            if (bulk > 0) {
                continue;
            }
        }
        if (!TakeByte(data[taken])) {
            ok = false;
            break;
        }
        ++taken;
    }
    if (m_printer.keepReceived) {
        m_received.append(reinterpret_cast<const char*>(data), taken);
    }
    if (m_capture) {
        // The capture is the test's record: a failed write shows in what it
        // compares, not in what the printer answers.
        static_cast<void>(m_capture->Write(data, taken));
        static_cast<void>(m_capture->Flush());
    }
    accepted = taken;
    return ok;
}

std::uint32_t SimPrinter::PipeRead(std::uint8_t* buffer, std::uint32_t capacity) {
    if (m_emptyReadsLeft > 0) {
        --m_emptyReadsLeft;
        return 0;
    }
    const std::size_t count = std::min<std::size_t>(capacity, Waiting());
    std::memcpy(buffer, m_answers.data() + m_answerPos, count);
    m_answerPos += count;
    if (m_answerPos == m_answers.size()) {
        m_answers.clear();
        m_answerPos = 0;
    }
    return static_cast<std::uint32_t>(count);
}

std::uint32_t SimPrinter::TakeFirmware(const std::uint8_t* data, std::uint32_t count) {
    std::uint64_t room = m_firmwareLength - m_firmwareTaken;
    if (m_disconnectAt) {
        room = *m_disconnectAt > m_firmwareTaken
                   ? std::min<std::uint64_t>(room, *m_disconnectAt - m_firmwareTaken)
                   : 0;
    }
    const std::uint32_t take = static_cast<std::uint32_t>(std::min<std::uint64_t>(room, count));
    m_sum += SumRun(data, take);
    m_firmwareTaken += take;
    m_firmwareBytes += take;
    if (m_firmwareTaken == m_firmwareLength) {
        m_state = State::kFirmwareEnd;
    }
    return take;
}

bool SimPrinter::TakeByte(std::uint8_t byte) {
    switch (m_state) {
        case State::kIdle:
            if (byte == kLead) {
                ++m_startRun;
            } else {
                if (byte == kOpen && m_startRun >= kLeadCount) {
                    m_state = State::kFrame;
                    m_frame.clear();
                }
                m_startRun = 0;
            }
            return true;

        case State::kFrame: {
            // A new frame start inside a frame: the earlier one was cut short.
            if (byte == kLead) {
                ++m_startRun;
            } else if (byte == kOpen && m_startRun >= kLeadCount) {
                m_startRun = 0;
                m_frame.clear();
                return true;
            } else {
                m_startRun = 0;
            }
            m_frame.push_back(static_cast<char>(byte));
            if (m_frame.size() > kMaxFrameBytes) {
                m_frame.clear();
                m_state = State::kIdle;
                return true;
            }
            if (byte == kSeparator) {
                if (const auto length = FirmwareHeaderLength(m_frame)) {
                    return StartFirmware(*length);
                }
            } else if (byte == kEnd && m_frame.size() >= 3 &&
                       m_frame.compare(m_frame.size() - 3, 3, kCommandEnd) == 0) {
                const std::string body = m_frame.substr(0, m_frame.size() - 3);
                m_frame.clear();
                m_state = State::kIdle;
                m_startRun = 0;
                if (body == "REQ,UPG" && m_printer.fault == PrinterFault::kUpgFails) {
                    return false;
                }
                FrameComplete(body);
            }
            return true;
        }

        case State::kFirmware:
            if (m_disconnectAt && m_firmwareTaken >= *m_disconnectAt) {
                m_state = State::kIdle;
                Unplug();
                return false;
            }
            m_sum += byte;
            ++m_firmwareTaken;
            ++m_firmwareBytes;
            if (m_firmwareTaken == m_firmwareLength) {
                m_state = State::kFirmwareEnd;
            }
            return true;

        case State::kFirmwareEnd:
            // Gone once the whole file was taken: the end byte finds no printer.
            if (m_disconnectAt && m_firmwareTaken >= *m_disconnectAt) {
                m_state = State::kIdle;
                Unplug();
                return false;
            }
            m_state = State::kIdle;
            if (byte == kEnd) {
                ++m_transfers;
                AnswerTransfer();
                return true;
            }
            // Not the end byte: the transfer is void; the byte may start a frame.
            return TakeByte(byte);
    }
    return true;
}

bool SimPrinter::StartFirmware(std::uint64_t length) {
    m_frame.clear();
    m_startRun = 0;
    m_firmwareLength = length;
    m_firmwareTaken = 0;
    m_sum = 0;
    m_disconnectAt = m_printer.disconnectAtFirmwareByte;
    if (!m_disconnectAt && m_printer.fault == PrinterFault::kDisconnect) {
        m_disconnectAt = length / 2;
    }
    if (m_disconnectAt && *m_disconnectAt == 0) {
        m_state = State::kIdle;
        Unplug();
        return false;
    }
    m_state = length == 0 ? State::kFirmwareEnd : State::kFirmware;
    return true;
}

void SimPrinter::FrameComplete(const std::string& body) {
    if (m_printer.keepReceived) {
        m_requests.push_back(body);
    }
    constexpr std::string_view kStatus = "REQ,STA,";
    if (body.compare(0, kStatus.size(), kStatus) == 0) {
        const std::string name = body.substr(kStatus.size());
        if (m_printer.fault == PrinterFault::kSilent) {
            return;
        }
        if (m_printer.fault == PrinterFault::kGarbage) {
            Answer(kGarbage);
        } else if (m_printer.rawStatusAnswer) {
            Answer(*m_printer.rawStatusAnswer);
        } else if (name == "VRS") {
            Answer("VRS" + m_printer.version + ",");
        } else if (const auto it = m_printer.statusValues.find(name);
                   it != m_printer.statusValues.end()) {
            Answer(name + it->second + ",");
        }
    } else if (body == "REQ,UPG") {
        m_upgradeOrdered = true;
        if (m_printer.versionAfterUpgrade && m_printer.fault != PrinterFault::kUpgIgnored) {
            m_printer.version = *m_printer.versionAfterUpgrade;
        }
    }
}

void SimPrinter::AnswerTransfer() {
    switch (m_printer.fault) {
        case PrinterFault::kSilent:
            return;
        case PrinterFault::kGarbage:
            Answer(kGarbage);
            return;
        default:
            break;
    }
    if (m_printer.rawChecksumAnswer) {
        Answer(*m_printer.rawChecksumAnswer);
    } else if (m_printer.fault == PrinterFault::kNoChecksum) {
        Answer("ACK,");
    } else if (m_printer.fault == PrinterFault::kWrongChecksum) {
        Answer("CHK" + SignedDecimal(m_sum + 1) + ",");
    } else {
        Answer("CHK" + SignedDecimal(m_sum) + ",");
    }
}

void SimPrinter::Answer(std::string bytes) {
    QueueAnswer(std::move(bytes));
    m_emptyReadsLeft = m_printer.emptyReadsBeforeAnswer;
}

}  // namespace platform::sim
