// The "Update" command: the one place where firmware reaches the printer.
#include <cstdint>
#include <memory>

#include "app/pellaton_dlg.h"
#include "platform/platform.h"
#include "protocol/msg_if.h"
#include "update/byte_sum.h"

namespace {
constexpr std::uint32_t kUpgradeWaitMs = 20000;
}  // namespace

void CPellatonDlg::OnUpdate() {
    platform::IDialogView& view = *m_pView;
    platform::Services& os = platform::Current();

    view.BeginWaitCursor();
    if (m_bWrongFirmware) {
        view.EndWaitCursor();
        ShowMessage(u"Sorry, this is incorrect Firmware!");
        return;
    }

    std::unique_ptr<platform::IInputFile> file;
    try {
        file = os.files->OpenRead(m_szFirmwareFile, platform::ShareMode::kExclusive);
    } catch (const platform::CFileException&) {
        file.reset();
    }
    if (!file) {
        view.EndWaitCursor();
        ShowMessage(u"Error opening file!");
        return;
    }

    // Only a file read whole, of a length the protocol can announce, can be
    // confirmed: an empty file has nothing to confirm, and a file of 2 GiB or
    // more does not fit the transfer's length field.
    std::int32_t byteSum = 0;
    bool readable = true;
    try {
        const std::uint64_t length = file->Length();
        readable = length > 0 && length <= static_cast<std::uint64_t>(INT32_MAX) &&
                   SumFile(*file, length, byteSum);
    } catch (const platform::CFileException&) {
        readable = false;
    }

    WString marker = u"~cancelled";
    if (!readable) {
        ShowMessage(u"Error reading file!");
    } else {
        g_msgIF.SetProgressSink([&view](std::uint64_t sent, std::uint64_t total) {
            view.ShowProgress(platform::ProgressPhase::kSending, sent, total);
        });
        FirmwareTransferResult transfer;
        try {
            transfer = g_msgIF.SendFirmware(*file);
        } catch (const platform::CFileException&) {
            transfer = FirmwareTransferResult();
        }
        g_msgIF.SetProgressSink(nullptr);

        bool upgradeSent = false;
        if (transfer.bChecksumReceived && transfer.checksum == byteSum) {
            // A stop from outside either comes before the command (it is then
            // never sent) or after it is written whole (the printer has the
            // upgrade, and the stop records that).
            platform::RunUninterrupted(os.stopControl, [&] {
                g_msgIF.SendCommand(kCmdUpgrade, nullptr, &upgradeSent);
                if (upgradeSent && os.stopControl != nullptr)
                    os.stopControl->SetStopAction([] { RecordOutcome(u"~updated"); });
            });
        }
        if (upgradeSent) {
            g_msgIF.CloseLink();
            view.ShowProgress(platform::ProgressPhase::kWaiting, 0, kUpgradeWaitMs);
            os.clock->Sleep(kUpgradeWaitMs);
            view.ShowProgress(platform::ProgressPhase::kDone, kUpgradeWaitMs, kUpgradeWaitMs);
            ShowMessage(u"Successfully sent firmware to the printer.");
            marker = u"~updated";
        } else {
            view.ShowProgress(platform::ProgressPhase::kDone, 0, 0);
            ShowMessage(u"An error occurred sending the file!");
        }
    }

    // Never beside a stop's own record of the outcome.
    platform::RunUninterrupted(os.stopControl, [&marker] { RecordOutcome(marker); });
    view.EndWaitCursor();
    try {
        file->Close();
    } catch (const platform::CFileException&) {
        ShowMessage(u"Error closing file!");
    }
    view.EndDialog(platform::kIdOk);
}
