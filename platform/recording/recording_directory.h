// --record: a printer directory that writes what goes over its printers'
// pipes to a capture while the back end under it does the work. The bytes,
// the waits and the results are the back end's, unchanged; the capture
// gets each open (with the printer's identity) and close, each survey's
// finding, each write and read with its bytes, time and result, and each
// failure's words. A run of queued writes (a firmware image) is kept as
// the length of each write and the SHA-256 of the run unless the payload
// is asked for.
//
// Thread safety: a directory's calls and its ports' calls may come from
// several threads (update --all) as far as the directory under it allows;
// the recorder serialises the records with a lock held only while one
// record is appended to the local file, never during a printer's transfer.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/printer_directory.h"
#include "platform/recording/capture_file.h"
#include "platform/recording/recorded_exchange.h"

namespace platform::recording {

// The endpoints a recording names the printer's pipes with.
inline constexpr std::uint8_t kRecordedOutEndpoint = 0x01;
inline constexpr std::uint8_t kRecordedInEndpoint = 0x81;

class CaptureRecorder {
public:
    // `clock` times the transfers (the machine's, or a virtual one); the
    // capture's times are this system's wall time when recording began
    // plus the clock's progress since.
    CaptureRecorder(std::unique_ptr<IOutputFile> file, UsbLinkType type, const IClock& clock,
                    bool keepPayload);

    // Writes the file header; a recorder that did not start records nothing.
    Status Start();
    bool KeepsPayload() const { return m_keepPayload; }
    std::uint64_t NowUs() const;

    // The device number the printer at `locator` is recorded under (1, 2,
    // ... in the order they were first opened).
    std::uint16_t DeviceOf(const WString& locator);
    // The device numbered last, or 1: where a finding without a printer
    // is noted.
    std::uint16_t LatestDevice();

    void RecordNote(std::uint16_t device, const Note& note);
    // A transfer on the printer's OUT (`in` false) or IN pipe: its
    // submission and its completion, and the failure's words after it.
    // `bytes`: what was written or read; `offered`: a write's length or a
    // read's room; `done`: what was taken or came.
    void RecordTransfer(std::uint16_t device, bool in, const std::uint8_t* bytes,
                        std::uint32_t offered, std::uint32_t done, bool keepBytes,
                        const Status& status, std::uint64_t startUs, std::uint64_t endUs);

    // Closes the file. The first failure to write the capture, if any: the
    // recording stopped there, the printer's exchange went on.
    Status Finish();

private:
    void Append(const UsbEvent& event);  // under m_lock

    const IClock& m_clock;
    const std::uint64_t m_startWallUs;
    const std::uint64_t m_startClockMs;
    const bool m_keepPayload;
    std::mutex m_lock;  // the members below
    CaptureWriter m_writer;
    bool m_writing = false;
    Status m_problem;
    std::uint64_t m_nextTransfer = 1;
    std::map<WString, std::uint16_t> m_devices;
    std::uint16_t m_latestDevice = 1;
};

class RecordingPrinterDirectory : public IPrinterDirectory {
public:
    RecordingPrinterDirectory(IPrinterDirectory& inner, CaptureRecorder& recorder)
        : m_inner(inner), m_recorder(recorder) {}

    std::vector<AccessSetting> AccessSettings() override { return m_inner.AccessSettings(); }
    const char16_t* OpenRightsFix() const override { return m_inner.OpenRightsFix(); }
    bool TellsVendorsApart() override { return m_inner.TellsVendorsApart(); }
    PrinterSurvey Survey() override;
    std::vector<ListedPrinter> ListAll() override { return m_inner.ListAll(); }
    std::unique_ptr<IPrinterPort> Open(const AttachedPrinter& printer, Status& status) override;
    std::unique_ptr<IPrinterWatch> Watch(std::function<void()> changed) override {
        return m_inner.Watch(std::move(changed));
    }

private:
    IPrinterDirectory& m_inner;
    CaptureRecorder& m_recorder;
};

}  // namespace platform::recording
