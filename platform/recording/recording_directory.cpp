/*
 * Records what passes between the program and a printer while handing every call on to the real
 * directory and port. RecordingPrinterDirectory notes surveys and opens and wraps an opened port
 * in a RecordingPort, which times the transfers and reports them to CaptureRecorder. The recorder
 * turns them into pairs of submission and completion and appends them to one CaptureWriter under
 * its lock. Its Start has to come before the traffic and Finish after it, and the recorder has to
 * outlive the ports. A recording failure does not disturb the printing: it is kept and reported by
 * Finish.
 */
#include "platform/recording/recording_directory.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <utility>

#include "platform/portable/utf.h"
#include "trust/sha256.h"

namespace platform::recording {

namespace {

using tessivon::Error;
using tessivon::ErrorKind;

std::uint64_t WallClockUs() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(now).count());
}

// The message is added for failures only; StatusOfWord has no use for one with "ok".
Note StatusNote(const char* event, const Status& status) {
    Note note;
    note.event = event;
    note.fields["status"] = StatusWord(status);
    if (!status.Ok()) note.fields["message"] = status.GetError().Message();
    return note;
}

// Passes each call to the inner port and returns that port's own status, so a caller sees no
// difference. It holds the recorder by reference and uses it even in the destructor, so the
// recorder must live longer.
class RecordingPort : public IPrinterPort {
public:
    RecordingPort(std::unique_ptr<IPrinterPort> inner, CaptureRecorder& recorder,
                  std::uint16_t device)
        : m_inner(std::move(inner)), m_recorder(recorder), m_device(device) {}

    ~RecordingPort() override {
        // The inner port goes first, so that the close note follows whatever closing it did and
        // carries the time after it.
        m_inner.reset();
        Note note;
        note.event = "close";
        m_recorder.RecordNote(m_device, note);
    }

    Status Write(const void* buffer, std::uint32_t length, std::uint32_t& accepted) override {
        const std::uint64_t start = m_recorder.NowUs();
        Status status = m_inner->Write(buffer, length, accepted);
        const std::uint64_t end = m_recorder.NowUs();
        const auto* bytes = static_cast<const std::uint8_t*>(buffer);
        // Counts and digests the bytes offered, whatever number was accepted, so the note's totals
        // match the lengths of the recorded submissions.
        if (m_queuing) {
            ++m_payloadWrites;
            m_payloadBytes += length;
            if (m_digest) m_digest->Add(bytes, length);
        }
        // Writes outside a queued run keep their bytes; inside one, that depends on KeepsPayload.
        // A 65536-byte write that is not kept leaves only its length in the capture.
        m_recorder.RecordTransfer(m_device, false, bytes, length, accepted,
                                  !m_queuing || m_recorder.KeepsPayload(), status, start, end);
        return status;
    }

    Status Read(void* buffer, std::uint32_t capacity, std::uint32_t& received) override {
        const std::uint64_t start = m_recorder.NowUs();
        Status status = m_inner->Read(buffer, capacity, received);
        const std::uint64_t end = m_recorder.NowUs();
        m_recorder.RecordTransfer(m_device, true, static_cast<const std::uint8_t*>(buffer),
                                  capacity, received, true, status, start, end);
        return status;
    }

    void BeginQueuedWrites() override {
        // Each run starts from zero, so its payload note describes that run alone.
        m_queuing = true;
        m_payloadWrites = 0;
        m_payloadBytes = 0;
        try {
            m_digest = std::make_unique<Sha256>();
        } catch (const std::exception&) {
            // Without libgcrypt the run is kept as its lengths alone.
            m_digest.reset();
        }
        m_inner->BeginQueuedWrites();
    }

    Status EndQueuedWrites() override {
        // Ending the run comes before the note, because the note carries the status of the whole
        // run.
        Status status = m_inner->EndQueuedWrites();
        Note note = StatusNote("payload", status);
        note.fields["writes"] = std::to_string(m_payloadWrites);
        note.fields["bytes"] = std::to_string(m_payloadBytes);
        // Without a digest the field is left out, and the replay reads it back as an empty string.
        if (m_digest) note.fields["sha256"] = m_digest->FinishHex();
        m_digest.reset();
        // From here on writes keep their bytes again.
        m_queuing = false;
        m_recorder.RecordNote(m_device, note);
        return status;
    }

private:
    std::unique_ptr<IPrinterPort> m_inner;
    CaptureRecorder& m_recorder;
    const std::uint16_t m_device;
    bool m_queuing = false;
    std::uint64_t m_payloadWrites = 0;
    std::uint64_t m_payloadBytes = 0;
    // Exists only during a queued run, and not even then if it could not be created.
    std::unique_ptr<Sha256> m_digest;
};

}  // namespace

// Wall time and clock are read here as a pair; NowUs adds the time elapsed on the clock to that
// wall time, so later changes of the system time do not move the records.
CaptureRecorder::CaptureRecorder(std::unique_ptr<IOutputFile> file, UsbLinkType type,
                                 const IClock& clock, bool keepPayload)
    : m_clock(clock),
      m_startWallUs(WallClockUs()),
      m_startClockMs(clock.NowMs()),
      m_keepPayload(keepPayload),
      m_writer(std::move(file), type) {}

Status CaptureRecorder::Start() {
    std::lock_guard<std::mutex> guard(m_lock);
    Status started = m_writer.Start();
    m_writing = started.Ok();
    // Kept so that Finish reports it too, even if the caller passed over the result of this call.
    if (!started.Ok()) m_problem = started;
    return started;
}

std::uint64_t CaptureRecorder::NowUs() const {
    // A start at 1000000 us with the clock at 500 ms gives 1025000 us when the clock says 525.
    // Times move in whole milliseconds, so a shorter transfer can have a duration of 0.
    return m_startWallUs + (m_clock.NowMs() - m_startClockMs) * 1000;
}

// Gives a locator the same address for the whole recording, which lets the reader follow one
// printer through its notes and transfers. It also remembers the address for LatestDevice.
std::uint16_t CaptureRecorder::DeviceOf(const WString& locator) {
    std::lock_guard<std::mutex> guard(m_lock);
    const auto found = m_devices.find(locator);
    if (found != m_devices.end()) {
        m_latestDevice = found->second;
        return found->second;
    }
    // Addresses stop at 127 on a real bus; more printers than that share it.
    const auto device = static_cast<std::uint16_t>(1 + m_devices.size() % 127);
    m_devices.emplace(locator, device);
    m_latestDevice = device;
    return device;
}

std::uint16_t CaptureRecorder::LatestDevice() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_latestDevice;
}

// The caller must hold m_lock. After the first failed write nothing more is appended, since the
// file may end inside a record; the failure waits in m_problem for Finish.
void CaptureRecorder::Append(const UsbEvent& event) {
    if (!m_writing) return;
    Status written = m_writer.Write(event);
    if (!written.Ok()) {
        m_writing = false;
        m_problem = written;
    }
}

void CaptureRecorder::RecordNote(std::uint16_t device, const Note& note) {
    const std::string text = FormatNote(note);
    UsbEvent event;
    event.timeUs = NowUs();
    event.bus = 1;
    event.device = device;
    event.endpoint = 0;
    event.type = TransferType::kControl;
    event.length = static_cast<std::uint32_t>(text.size());
    // Bytes 6 and 7 hold the text's length, low byte first: 300 is 0x012C and gives 2C 01. The
    // field has 16 bits, so the text must stay below 65536 bytes.
    event.setup = std::array<std::uint8_t, 8>{kNoteRequestType,
                                              kNoteRequest,
                                              0,
                                              0,
                                              0,
                                              0,
                                              static_cast<std::uint8_t>(text.size() & 0xFF),
                                              static_cast<std::uint8_t>(text.size() >> 8)};
    // Held until the completion is written, so that records of another thread cannot come between
    // those of this note.
    std::lock_guard<std::mutex> guard(m_lock);
    event.transferId = m_nextTransfer++;
    event.status = kStatusPending;
    if (m_writer.Type() == UsbLinkType::kUsbPcap) {
        // USBPcap keeps the request and its data as two records.
        Append(event);
        event.setup.reset();
    }
    event.data.assign(text.begin(), text.end());
    Append(event);
    // Shares the transfer id with the submission, which is how a reader pairs the two. The text is
    // cleared so that it stands in the capture once.
    UsbEvent done = event;
    done.setup.reset();
    done.data.clear();
    done.completion = true;
    done.status = 0;
    Append(done);
}

void CaptureRecorder::RecordTransfer(std::uint16_t device, bool in, const std::uint8_t* bytes,
                                     std::uint32_t offered, std::uint32_t done, bool keepBytes,
                                     const Status& status, std::uint64_t startUs,
                                     std::uint64_t endUs) {
    UsbEvent submission;
    submission.timeUs = startUs;
    submission.bus = 1;
    submission.device = device;
    submission.endpoint = in ? kRecordedInEndpoint : kRecordedOutEndpoint;
    submission.type = TransferType::kBulk;
    submission.status = kStatusPending;
    submission.length = offered;
    // A read has no bytes yet when it is submitted; its length is the room offered.
    if (!in) {
        if (keepBytes) {
            submission.data.assign(bytes, bytes + offered);
        } else {
            // A write of no bytes leaves nothing out, so it is not marked as truncated.
            submission.truncated = offered > 0;
        }
    }
    // Copied before the id is set, so both halves agree on device, endpoint and type; the fields
    // that differ are replaced below.
    UsbEvent completion = submission;
    completion.timeUs = endUs;
    completion.completion = true;
    completion.data.clear();
    completion.truncated = false;
    completion.length = done;
    completion.status = status.Ok() ? 0 : StatusOfKind(status.GetError().Kind());
    // Bytes that arrived are kept even when the read then failed, and ExchangeOfCapture counts
    // such a read as a success.
    if (in && done > 0) completion.data.assign(bytes, bytes + done);
    // Covers the error note below as well, because the reader attaches it to the step just before
    // it. RecordNote takes this same lock, which is not recursive, so the note has to be built
    // here and not through that method.
    std::lock_guard<std::mutex> guard(m_lock);
    submission.transferId = completion.transferId = m_nextTransfer++;
    Append(submission);
    Append(completion);
    if (!status.Ok()) {
        UsbEvent note;
        // USBPcap has no place for what a failed write took: the note says.
        Note failure = StatusNote("error", status);
        failure.fields["done"] = std::to_string(done);
        const std::string text = FormatNote(failure);
        note.timeUs = endUs;
        note.transferId = m_nextTransfer++;
        note.bus = 1;
        note.device = device;
        note.type = TransferType::kControl;
        note.status = kStatusPending;
        note.length = static_cast<std::uint32_t>(text.size());
        note.setup = std::array<std::uint8_t, 8>{kNoteRequestType,
                                                 kNoteRequest,
                                                 0,
                                                 0,
                                                 0,
                                                 0,
                                                 static_cast<std::uint8_t>(text.size() & 0xFF),
                                                 static_cast<std::uint8_t>(text.size() >> 8)};
        if (m_writer.Type() == UsbLinkType::kUsbPcap) {
            // As in RecordNote, USBPcap gets the request first and the text in a second record
            // under the same id.
            Append(note);
            note.setup.reset();
        }
        note.data.assign(text.begin(), text.end());
        Append(note);
        note.completion = true;
        note.status = 0;
        note.setup.reset();
        note.data.clear();
        Append(note);
    }
}

Status CaptureRecorder::Finish() {
    std::lock_guard<std::mutex> guard(m_lock);
    Status closed = m_writer.Close();
    m_writing = false;
    // The first problem outranks the result of closing: it says why the capture is incomplete. The
    // file has been closed by then in either case.
    if (!m_problem.Ok()) return m_problem;
    return closed;
}

PrinterSurvey RecordingPrinterDirectory::Survey() {
    PrinterSurvey survey = m_inner.Survey();
    const Status found = survey.available
                             ? Status()
                             : Status(Error(survey.unavailableReason, "no printer available"));
    // A survey that found nothing has no locator, so its note goes to the address used last and
    // stays with the printer that was there before.
    const std::uint16_t device = survey.available ? m_recorder.DeviceOf(survey.available->locator)
                                                  : m_recorder.LatestDevice();
    m_recorder.RecordNote(device, StatusNote("survey", found));
    return survey;
}

std::unique_ptr<IPrinterPort> RecordingPrinterDirectory::Open(const AttachedPrinter& printer,
                                                              Status& status) {
    std::unique_ptr<IPrinterPort> port = m_inner.Open(printer, status);
    // Looked up even when the open was refused, so that the refusal is recorded under the
    // printer's own address.
    const std::uint16_t device = m_recorder.DeviceOf(printer.locator);
    Note note = StatusNote("open", status);
    char vendor[8];
    // Written as four hex digits, which ExchangeOfCapture reads back in base 16.
    std::snprintf(vendor, sizeof vendor, "%04x", kPrinterVendorId);
    note.fields["vendor"] = vendor;
    note.fields["product"] = portable::WideToUtf8(printer.productId);
    note.fields["serial"] = portable::WideToUtf8(printer.serial);
    note.fields["name"] = portable::WideToUtf8(printer.installedName);
    m_recorder.RecordNote(device, note);
    // A refused open has its note by now; there is no port to wrap, and the null goes back with
    // the inner status.
    if (!port) return port;
    return std::make_unique<RecordingPort>(std::move(port), m_recorder, device);
}

}  // namespace platform::recording
