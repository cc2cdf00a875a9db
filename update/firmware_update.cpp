#include "update/firmware_update.h"

#include "update/byte_sum.h"

UpdateOutcome FirmwareUpdate::Run(const WString& firmwareFile, const ProgressSink& progress,
                                  std::function<void()> recordUpgradeOnStop) {
    try {
        m_file = m_files.OpenRead(firmwareFile, platform::ShareMode::kExclusive);
    } catch (const platform::FileError&) {
        m_file.reset();
    }
    if (!m_file) return UpdateOutcome::kFileNotOpened;

    // Only a file read whole, of a length the protocol can announce, can be
    // confirmed: an empty file has nothing to confirm, and a file of 2 GiB or
    // more does not fit the transfer's length field.
    std::int32_t byteSum = 0;
    bool readable = true;
    try {
        const std::uint64_t length = m_file->Length();
        m_fileSize = length;
        readable = length > 0 && length <= static_cast<std::uint64_t>(INT32_MAX) &&
                   SumFile(*m_file, length, byteSum);
    } catch (const platform::FileError&) {
        readable = false;
    }
    if (!readable) return UpdateOutcome::kFileUnreadable;
    m_byteSum = byteSum;

    m_protocol.SetProgressSink([&progress](std::uint64_t sent, std::uint64_t total) {
        progress(platform::ProgressPhase::kSending, sent, total);
    });
    FirmwareTransferResult transfer;
    try {
        transfer = m_protocol.SendFirmware(*m_file);
    } catch (const platform::FileError&) {
        transfer = FirmwareTransferResult();
    }
    m_protocol.SetProgressSink(nullptr);

    bool upgradeSent = false;
    if (transfer.checksumReceived && transfer.checksum == byteSum) {
        // A stop from outside either comes before the command (it is then
        // never sent) or after it is written whole (the printer has the
        // upgrade, and the stop records that).
        platform::RunUninterrupted(m_stops, [&] {
            m_protocol.SendCommand(kCmdUpgrade, nullptr, &upgradeSent);
            if (upgradeSent && m_stops != nullptr) {
                m_stopAction = m_stops->InstallStopAction(std::move(recordUpgradeOnStop));
            }
        });
    }
    if (!upgradeSent) {
        progress(platform::ProgressPhase::kDone, 0, 0);
        return UpdateOutcome::kNotConfirmed;
    }
    m_protocol.CloseLink();
    progress(platform::ProgressPhase::kWaiting, 0, kUpgradeWaitMs);
    m_clock.Sleep(kUpgradeWaitMs);
    progress(platform::ProgressPhase::kDone, kUpgradeWaitMs, kUpgradeWaitMs);
    return UpdateOutcome::kUpgraded;
}

bool FirmwareUpdate::CloseFile() {
    if (!m_file) return true;
    try {
        m_file->Close();
    } catch (const platform::FileError&) {
        return false;
    }
    return true;
}
