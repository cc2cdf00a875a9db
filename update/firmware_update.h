// Sending a firmware file to the printer and, once the printer confirms the
// file's byte sum, ordering the upgrade. Reports how far it got; what the
// user sees of it is the caller's to decide.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "common/page_buffer.h"
#include "platform/clock.h"
#include "platform/dialog.h"
#include "platform/files.h"
#include "platform/stop_control.h"
#include "protocol/message_protocol.h"

enum class UpdateOutcome {
    kFileNotOpened,   // the firmware file could not be opened: nothing sent
    kFileUnreadable,  // empty, too long to announce, or not readable whole: nothing sent
    kFileChanged,     // the file changed after it was summed: no upgrade (see BytesSent)
    kNotConfirmed,    // sent, but the printer's checksum was missing or wrong: no upgrade
    kUpgraded,        // the upgrade command went out and the restart wait is over
};

class FirmwareUpdate {
public:
    // The printer takes this long to restart after the upgrade command.
    static constexpr std::uint32_t kUpgradeWaitMs = 20000;

    using ProgressSink =
        std::function<void(platform::ProgressPhase phase, std::uint64_t done, std::uint64_t total)>;

    // `stops` may be null where nothing stops the program from outside.
    FirmwareUpdate(MessageProtocol& protocol, platform::IFileSystem& files, platform::IClock& clock,
                   platform::IStopControl* stops)
        : m_protocol(protocol), m_files(files), m_clock(clock), m_stops(stops) {}

    // Opens `firmwareFile` and sums it whole. Nothing when the file is fit to
    // be sent; otherwise why not (kFileNotOpened, kFileUnreadable). The file
    // stays open until CloseFile: what Send sends is what was summed here.
    std::optional<UpdateOutcome> Check(const WString& firmwareFile);

    // Sends the file Check accepted and orders the upgrade when the printer
    // confirms it. Exactly the summed length is announced and sent, and the
    // bytes are summed again as they go: a file whose length or times changed
    // since Check, or whose bytes no longer give the same sum, is
    // kFileChanged, never upgraded. `progress` hears of the bytes sent and of
    // the restart wait. `recordUpgradeOnStop` is what a stop from outside must
    // do once the upgrade command went out whole, until this object is
    // destroyed (so what it refers to must outlive this object).
    UpdateOutcome Send(const ProgressSink& progress, std::function<void()> recordUpgradeOnStop);

    // Check, then Send when the file is fit.
    UpdateOutcome Run(const WString& firmwareFile, const ProgressSink& progress,
                      std::function<void()> recordUpgradeOnStop);

    // Closes the firmware file; false when closing it failed.
    bool CloseFile();

    // What Check learnt of the file, for the history: its length once known,
    // its byte sum once read whole (0 before).
    std::uint64_t FileSize() const { return m_fileSize; }
    std::int32_t ByteSum() const { return m_byteSum; }
    // How many of the file's bytes went to the printer.
    std::uint64_t BytesSent() const { return m_bytesSent; }

private:
    bool Unchanged();

    MessageProtocol& m_protocol;
    platform::IFileSystem& m_files;
    platform::IClock& m_clock;
    platform::IStopControl* m_stops;
    std::unique_ptr<platform::IInputFile> m_file;
    platform::FileStamp m_stamp;  // when the file was opened
    bool m_checked = false;       // summed whole, fit to be sent
    std::uint64_t m_fileSize = 0;
    std::int32_t m_byteSum = 0;
    std::uint64_t m_bytesSent = 0;
    PageBuffer m_block;
    // Last: removed first, before anything the action might read.
    platform::StopActionScope m_stopAction;
};
