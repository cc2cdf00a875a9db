/*
 * Answers the program's printer calls from the steps of an Exchange, keeping one place in them,
 * m_next, that moves on as calls match their steps. The methods that touch this state take m_lock
 * and then use private helpers that expect it held, so no helper may take it again. A call that
 * does not match goes through Stop, which stores the first difference; from then on that text is
 * checked before any step is used. An exchange from the updater must have steps for opens and for
 * the end of queued writes, while a bus capture lets those calls succeed without one.
 */
#include "platform/recording/replay_directory.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <utility>

#include "trust/sha256.h"

namespace platform::recording {

namespace {

using tessivon::Error;
using tessivon::ErrorKind;

// The one printer's locator: Printer() hands it out and Open answers any other with kGone.
constexpr char16_t kReplayLocator[] = u"recording";
// How many bytes of each side a difference shows, and how many of them
// come before the first that differs.
constexpr std::size_t kShownBytes = 32;
// Has to stay below kShownBytes, or an excerpt would end before the byte that differs.
constexpr std::size_t kBytesBefore = 8;

// At most kShownBytes bytes as hex pairs: 40 bytes give 32 pairs and " ...". No bytes give
// "(nothing)", so a message has no blank side.
std::string Hex(const std::uint8_t* bytes, std::size_t count) {
    std::string text;
    // Room for a space, two digits and the terminating zero.
    char digits[4];
    for (std::size_t i = 0; i < count && i < kShownBytes; ++i) {
        std::snprintf(digits, sizeof digits, i == 0 ? "%02x" : " %02x", bytes[i]);
        text += digits;
    }
    if (count > kShownBytes) text += " ...";
    if (count == 0) text = "(nothing)";
    return text;
}

// The bytes around offset `at` of both sides: a few before it, then on.
std::string Around(const std::uint8_t* bytes, std::size_t count, std::size_t at) {
    // With at = 20 the excerpt runs from byte 12 to byte 43; up to at = 8 it starts at 0 and has
    // no "from byte" prefix.
    const std::size_t from = at > kBytesBefore ? at - kBytesBefore : 0;
    // Both uses are clamped, so a side shorter than `from` would give an empty excerpt, not a
    // pointer past its end and a wrapped count.
    const std::string shown = Hex(bytes + std::min(from, count), count - std::min(from, count));
    return from == 0 ? shown : "from byte " + std::to_string(from) + ": " + shown;
}

std::string HexByte(std::uint8_t byte) {
    char digits[4];
    std::snprintf(digits, sizeof digits, "%02x", byte);
    return digits;
}

// Worded to follow "where the recording has" in the messages of Open, Write, Read and
// EndQueuedWrites. A kind without a case gets the last return.
const char* Describe(StepKind kind) {
    switch (kind) {
        case StepKind::kOpen:
            return "an open of the printer";
        case StepKind::kClose:
            return "a close of the printer";
        case StepKind::kSurvey:
            return "a look for printers";
        case StepKind::kWrite:
            return "a write";
        case StepKind::kRead:
            return "a read";
        case StepKind::kPayloadEnd:
            return "the end of the firmware's queued writes";
    }
    return "something else";
}

std::string Where(const Step& step) {
    return "record " + std::to_string(step.record) + " of the recording";
}

// Keeps no state of its own, so all ports share the directory's one place in the recording. The
// directory has to outlive the port, whose destructor still calls Close.
class ReplayPort : public IPrinterPort {
public:
    explicit ReplayPort(ReplayPrinterDirectory& replay) : m_replay(replay) {}
    // Close takes m_lock, which is not recursive, so code that holds the lock must not destroy a
    // port.
    ~ReplayPort() override { m_replay.Close(); }
    Status Write(const void* buffer, std::uint32_t length, std::uint32_t& accepted) override {
        return m_replay.Write(static_cast<const std::uint8_t*>(buffer), length, accepted);
    }
    Status Read(void* buffer, std::uint32_t capacity, std::uint32_t& received) override {
        return m_replay.Read(static_cast<std::uint8_t*>(buffer), capacity, received);
    }
    void BeginQueuedWrites() override { m_replay.BeginQueuedWrites(); }
    Status EndQueuedWrites() override { return m_replay.EndQueuedWrites(); }

private:
    ReplayPrinterDirectory& m_replay;
};

}  // namespace

ReplayPrinterDirectory::ReplayPrinterDirectory(Exchange exchange, sim::VirtualClock& clock)
    : m_clock(clock), m_exchange(std::move(exchange)) {}

// Defined here, where Sha256 is a complete type: the header only declares it, and destroying the
// unique_ptr needs the definition.
ReplayPrinterDirectory::~ReplayPrinterDirectory() = default;

AttachedPrinter ReplayPrinterDirectory::Printer() const {
    AttachedPrinter printer;
    printer.locator = kReplayLocator;
    printer.productId = m_exchange.printer.productId;
    printer.serial = m_exchange.printer.serial;
    printer.installedName = m_exchange.printer.installedName;
    return printer;
}

// Null once the steps are used up. The pointer goes into m_exchange.steps, which no method here
// changes, so Write and Read may go on using it after they advance m_next.
const Step* ReplayPrinterDirectory::Next() const {
    return m_next < m_exchange.steps.size() ? &m_exchange.steps[m_next] : nullptr;
}

// The clock moves in whole milliseconds, so a time is rounded to the nearest: 1499 us pass as 1
// ms, 1500 us as 2 ms, and less than 500 us not at all. The cap keeps the cast to 32 bits from
// wrapping.
void ReplayPrinterDirectory::Pass(std::uint64_t durationUs) {
    const std::uint64_t ms = (durationUs + 500) / 1000;
    if (ms > 0) m_clock.Elapse(static_cast<std::uint32_t>(std::min<std::uint64_t>(ms, UINT32_MAX)));
}

// The first difference wins. Later calls pass m_difference itself and get the same error back, so
// the message keeps naming the place where the replay first went astray.
Status ReplayPrinterDirectory::Stop(const std::string& difference) {
    if (m_difference.empty()) m_difference = difference;
    return Error(ErrorKind::kFailed, "the replay left the recording: " + m_difference);
}

// Survey passes true and uses up a survey step if that is next; ListAll passes false and leaves
// the place alone, so an extra listing cannot shift it.
Status ReplayPrinterDirectory::Presence(bool consumeSurvey) {
    if (!m_difference.empty()) return Stop(m_difference);
    // A bus capture's printer is there throughout.
    if (!m_exchange.fromUpdater) return Status();
    const Step* next = Next();
    if (consumeSurvey && next != nullptr && next->kind == StepKind::kSurvey) {
        ++m_next;
        return next->status;
    }
    // A survey the recording does not hold (a listing, say) finds the
    // printer as the next open or survey found it.
    for (std::size_t i = m_next; i < m_exchange.steps.size(); ++i) {
        const Step& step = m_exchange.steps[i];
        if (step.kind == StepKind::kOpen || step.kind == StepKind::kSurvey) return step.status;
    }
    // No open or survey is left: ListAll turns this into an empty list, Survey into the reason
    // kGone.
    return Error(ErrorKind::kGone, "the recording ends");
}

PrinterSurvey ReplayPrinterDirectory::Survey() {
    std::lock_guard<std::mutex> guard(m_lock);
    PrinterSurvey survey;
    const Status present = Presence(true);
    if (present.Ok()) {
        survey.available = Printer();
        survey.recorded.push_back(Printer());
    } else {
        survey.unavailableReason = present.GetError().Kind();
    }
    return survey;
}

std::vector<ListedPrinter> ReplayPrinterDirectory::ListAll() {
    std::lock_guard<std::mutex> guard(m_lock);
    ListedPrinter listed;
    listed.printer = Printer();
    listed.openable = Presence(false);
    // Only kGone empties the list. A printer that is there but cannot be opened, for example with
    // kBusy, is still listed with that status.
    if (listed.openable.Is(ErrorKind::kGone)) return {};
    return {listed};
}

std::unique_ptr<IPrinterPort> ReplayPrinterDirectory::Open(const AttachedPrinter& printer,
                                                           Status& status) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_difference.empty()) {
        status = Stop(m_difference);
        return nullptr;
    }
    if (printer.locator != kReplayLocator) {
        status = Error(ErrorKind::kGone, "no such printer");
        return nullptr;
    }
    if (m_exchange.fromUpdater) {
        const Step* next = Next();
        if (next == nullptr || next->kind != StepKind::kOpen) {
            status = Stop("the program opens the printer where the recording has " +
                          (next == nullptr
                               ? std::string("nothing more")
                               : std::string(Describe(next->kind)) + " (" + Where(*next) + ")"));
            return nullptr;
        }
        // A failed open uses up its step too. It returns the recorded error without a port, so no
        // Close follows it.
        ++m_next;
        status = next->status;
        if (!status.Ok()) return nullptr;
    } else {
        status = Status();
    }
    return std::make_unique<ReplayPort>(*this);
}

// Runs from the port's destructor, which can report nothing, so a close the recording lacks is
// passed over and not made a difference. A next step of another kind stays where it is.
void ReplayPrinterDirectory::Close() {
    std::lock_guard<std::mutex> guard(m_lock);
    const Step* next = Next();
    if (m_difference.empty() && next != nullptr && next->kind == StepKind::kClose) ++m_next;
}

Status ReplayPrinterDirectory::Write(const std::uint8_t* bytes, std::uint32_t length,
                                     std::uint32_t& accepted) {
    std::lock_guard<std::mutex> guard(m_lock);
    accepted = 0;
    if (!m_difference.empty()) return Stop(m_difference);
    // Counted before the step is checked, so a message names the failing write itself: after two
    // good writes, the next is "write 3".
    const std::size_t number = ++m_writes;
    const std::string named = "write " + std::to_string(number);
    const Step* step = Next();
    if (step == nullptr) {
        return Stop(named + " comes after the end of the recording; sent " + Hex(bytes, length));
    }
    if (step->kind != StepKind::kWrite) {
        return Stop(named + " comes where the recording has " + Describe(step->kind) + " (" +
                    Where(*step) + "); sent " + Hex(bytes, length));
    }
    // A write kept whole is compared whole; one kept as its length (and
    // perhaps its first bytes, as a capture cut short keeps them) by those.
    if (!step->bytesKept && length != step->length) {
        return Stop(named + " (" + Where(*step) + ", kept as its length) is " +
                    std::to_string(length) + " bytes where the recording has " +
                    std::to_string(step->length));
    }
    // For a write kept only as its length, step->bytes may be empty; common is then 0 and the
    // length check above was the whole test. Otherwise `at` stops at the first difference: 1b 40
    // 0a recorded and 1b 40 0d sent give at = 2.
    const std::size_t common = std::min<std::size_t>(length, step->bytes.size());
    std::size_t at = 0;
    while (at < common && bytes[at] == step->bytes[at]) ++at;
    // When `at` reaches common the shared part agrees, but a write kept whole can still differ in
    // length: 3 bytes recorded and 5 sent with the same start give at = 3 and a message with both
    // lengths.
    if (at < common || (step->bytesKept && length != step->bytes.size())) {
        std::string difference =
            named + " (" + Where(*step) + ") differs at byte " + std::to_string(at) + ": ";
        if (at < common) {
            difference += "recorded " + HexByte(step->bytes[at]) + ", sent " + HexByte(bytes[at]);
        } else {
            difference += "recorded " + std::to_string(step->bytes.size()) + " bytes, sent " +
                          std::to_string(length);
        }
        difference += "; recorded " + Around(step->bytes.data(), step->bytes.size(), at) +
                      "; sent " + Around(bytes, length, at);
        return Stop(difference);
    }
    if (m_queuing) {
        m_queuedBytes += length;
        if (m_digest) m_digest->Add(bytes, length);
    }
    ++m_next;
    Pass(step->durationUs);
    // Capped at this write's length so that the copy into m_written stays inside the caller's
    // buffer. A recorded failure can still report bytes taken, since both are returned.
    accepted = std::min(step->done, length);
    m_written.insert(m_written.end(), bytes, bytes + accepted);
    return step->status;
}

Status ReplayPrinterDirectory::Read(std::uint8_t* buffer, std::uint32_t capacity,
                                    std::uint32_t& received) {
    std::lock_guard<std::mutex> guard(m_lock);
    received = 0;
    if (!m_difference.empty()) return Stop(m_difference);
    const Step* step = Next();
    const std::string named = "read " + std::to_string(m_reads + 1);
    if (step == nullptr) return Stop(named + " comes after the end of the recording");
    if (step->kind != StepKind::kRead) {
        return Stop(named + " comes where the recording has " + Describe(step->kind) + " (" +
                    Where(*step) + ")");
    }
    // Only the first read of a step takes its time and is counted; reads that fetch the rest of
    // its bytes come at once.
    if (m_readOffset == 0) {
        ++m_reads;
        Pass(step->durationUs);
    }
    // A read that brought nothing ends with its recorded status, for instance a timeout, after its
    // wait has passed on the clock.
    if (step->bytes.empty()) {
        ++m_next;
        return step->status;
    }
    // A bus capture's transfer may hold more than one read of the
    // program's takes: the rest waits for the next read, as a port keeps it.
    const std::size_t count = std::min<std::size_t>(capacity, step->bytes.size() - m_readOffset);
    std::copy_n(step->bytes.begin() + static_cast<std::ptrdiff_t>(m_readOffset), count, buffer);
    received = static_cast<std::uint32_t>(count);
    m_readOffset += count;
    if (m_readOffset == step->bytes.size()) {
        m_readOffset = 0;
        ++m_next;
    }
    return Status();
}

void ReplayPrinterDirectory::BeginQueuedWrites() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_queuing = true;
    m_queuedBytes = 0;
    try {
        m_digest = std::make_unique<Sha256>();
    } catch (const std::exception&) {
        // Without a digest the run is still checked by its byte count; EndQueuedWrites skips the
        // SHA-256 comparison when its own text is empty.
        m_digest.reset();
    }
}

Status ReplayPrinterDirectory::EndQueuedWrites() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_queuing = false;
    // Finished and released before the checks, so that no way out leaves a digest behind.
    const std::string digest = m_digest ? m_digest->FinishHex() : std::string();
    m_digest.reset();
    if (!m_difference.empty()) return Stop(m_difference);
    // A bus capture has no note of the run's end: its writes were checked
    // one by one.
    if (!m_exchange.fromUpdater) return Status();
    const Step* step = Next();
    if (step == nullptr || step->kind != StepKind::kPayloadEnd) {
        return Stop("the firmware's queued writes end where the recording has " +
                    (step == nullptr
                         ? std::string("nothing more")
                         : std::string(Describe(step->kind)) + " (" + Where(*step) + ")"));
    }
    // The byte count has to agree in any case, the digests only if both sides have one. If a byte
    // changes in a write kept as its length alone, Write lets it pass and the digest is what shows
    // it.
    if (step->payloadBytes != m_queuedBytes ||
        (!step->digest.empty() && !digest.empty() && step->digest != digest)) {
        return Stop("the firmware sent (" + std::to_string(m_queuedBytes) + " bytes, SHA-256 " +
                    digest + ") differs from the recorded one (" +
                    std::to_string(step->payloadBytes) + " bytes, SHA-256 " + step->digest + ", " +
                    Where(*step) + ")");
    }
    ++m_next;
    return step->status;
}

std::string ReplayPrinterDirectory::Difference() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_difference;
}

std::size_t ReplayPrinterDirectory::StepsLeft() const {
    std::lock_guard<std::mutex> guard(m_lock);
    // A read step fetched only in part still counts as left, since m_next has not passed it.
    return m_exchange.steps.size() - m_next;
}

std::vector<std::uint8_t> ReplayPrinterDirectory::Written() const {
    // The lock is held while the copy is made, because a Write on another thread may be growing
    // the vector.
    std::lock_guard<std::mutex> guard(m_lock);
    return m_written;
}

}  // namespace platform::recording
