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
#include "update/attempt_endings.h"

class FirmwareUpdate {
public:
    // The printer takes this long to restart after the upgrade command.
    static constexpr std::uint32_t kUpgradeWaitMs = 20000;

    using ProgressSink =
        std::function<void(platform::ProgressPhase phase, std::uint64_t done, std::uint64_t total)>;

    FirmwareUpdate(MessageProtocol& protocol, platform::IFileSystem& files, platform::IClock& clock)
        : m_protocol(protocol), m_files(files), m_clock(clock) {}

    // What Check learnt of the file.
    struct Checked {
        // Nothing when the file is fit to be sent; else kFileNotOpened,
        // kFileEmpty, kFileTooLarge or kFileUnreadable.
        std::optional<AttemptEnd> refusal;
        std::uint64_t size = 0;              // its length once known
        std::int32_t byteSum = 0;            // once read whole (0 before)
        std::optional<tessivon::Error> why;  // the file layer's reason, where it gave one
    };
    // Every byte of the pass that sums the file, in order, for a check of
    // its content made over that same pass (a signature).
    using ByteSink = std::function<void(const unsigned char* bytes, std::size_t count)>;

    // Opens `firmwareFile` and sums it whole. Refused or fit to be sent; the file stays open until
    // CloseFile: what Send sends is what was summed here. Both passes are
    // digested in order, and Send orders no upgrade unless the bytes sent
    // give the same digest. With `alsoRead`, the summed bytes go to it as
    // well, and the digest is SHA-256 instead of CRC-32.
    Checked Check(const WString& firmwareFile, ByteSink alsoRead = {});

    struct Sent {
        // Nothing when the printer confirmed the summed bytes and the upgrade
        // may be ordered; else kFileChangedUnsent, kFileChanged, kBrokeOff,
        // kChecksumMismatch or kChecksumMissing.
        std::optional<AttemptEnd> refusal;
        std::uint64_t bytesSent = 0;         // of the file's bytes, to the printer
        std::int32_t printerSum = 0;         // the checksum the printer reported
        std::optional<tessivon::Error> why;  // the transfer's own reason, where it gave one
    };
    // Sends the file Check accepted and reads the printer's checksum.
    // Exactly the summed length is announced and sent, and the bytes are
    // summed and digested again as they go: a file whose stamp changed since
    // Check, or whose bytes no longer give the same sum and digest, is
    // refused as changed, never confirmed. `progress` hears of the bytes sent
    // (and of the end, when refused). Blocks for the transfer.
    Sent Send(const ProgressSink& progress);

    // Orders the upgrade of a file Send had confirmed: writes "UPG" and, once
    // it went out, closes the link and waits for the printer's restart
    // (kUpgradeWaitMs, told to `progress`). Fails with the protocol's reason
    // when "UPG" could not be written; the link is then left as it is, for
    // the caller to reconnect or not. Blocks for the write and both waits:
    // never call it inside an uninterrupted step.
    tessivon::Status OrderUpgrade(const ProgressSink& progress);

    // Closes the firmware file; false when closing it failed.
    bool CloseFile();

private:
    bool Unchanged();

    MessageProtocol& m_protocol;
    platform::IFileSystem& m_files;
    platform::IClock& m_clock;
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
};
