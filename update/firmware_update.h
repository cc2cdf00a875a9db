// Sending a firmware file to the printer and, once the printer confirms the
// file's byte sum, ordering the upgrade. Reports how far it got; what the
// user sees of it is the caller's to decide.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/page_buffer.h"
#include "platform/clock.h"
#include "platform/dialog.h"
#include "platform/files.h"
#include "platform/stop_control.h"
#include "protocol/message_protocol.h"

enum class UpdateOutcome {
    kFileNotOpened,   // the firmware file could not be opened: nothing sent
    kFileUnreadable,  // empty, too long to announce, or not readable whole: nothing sent
    kFileChanged,     // the file changed after it was summed: no upgrade (bytes may have gone out)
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

    // What Check learnt of the file.
    struct Checked {
        std::optional<UpdateOutcome> refusal;  // nothing when the file is fit to be sent
        std::uint64_t size = 0;                // its length once known
        std::int32_t byteSum = 0;              // once read whole (0 before)
        // Why the file did not open or could not be read, in the system's
        // words; nothing for a file refused for its length alone.
        std::optional<tessivon::Error> cause;
    };
    // Every byte of the pass that sums the file, in order, for a check of
    // its content made over that same pass (a signature).
    using ByteSink = std::function<void(const unsigned char* bytes, std::size_t count)>;

    // Opens `firmwareFile` and sums it whole. Refused (kFileNotOpened,
    // kFileUnreadable) or fit to be sent; the file stays open until
    // CloseFile: what Send sends is what was summed here. Both passes are
    // digested in order, and Send orders no upgrade unless the bytes sent
    // give the same digest. With `alsoRead`, the summed bytes go to it as
    // well, and the digest is SHA-256 instead of CRC-32.
    Checked Check(const WString& firmwareFile, ByteSink alsoRead = {});

    struct Sent {
        UpdateOutcome outcome = UpdateOutcome::kFileUnreadable;
        std::uint64_t bytesSent = 0;  // of the file's bytes, to the printer
    };
    // Sends the file Check accepted and orders the upgrade when the printer
    // confirms it. Exactly the summed length is announced and sent, and the
    // bytes are summed and digested again as they go: a file whose stamp
    // changed since Check, or whose bytes no longer give the same sum and
    // digest, is kFileChanged, never upgraded. `progress` hears of the bytes sent and of
    // the restart wait. `recordUpgradeOnStop` is what a stop from outside must
    // do once the upgrade command went out whole, until this object is
    // destroyed (so what it refers to must outlive this object).
    Sent Send(const ProgressSink& progress, std::function<void()> recordUpgradeOnStop);

    // Closes the firmware file; false when closing it failed.
    bool CloseFile();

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
    // The summed pass's digest: SHA-256 when its bytes were checked
    // (`m_strongDigest`), otherwise CRC-32.
    std::string m_checkedDigest;
    bool m_strongDigest = false;
    PageBuffer m_block;
    // Last: removed first, before anything the action might read.
    platform::StopActionScope m_stopAction;
};
