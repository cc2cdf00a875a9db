#include "app/update_dialog.h"

#include <memory>

#include "app/update_history.h"
#include "app/update_session.h"
#include "localization/line_reader.h"
#include "update/firmware_update.h"
#include "update/history.h"

namespace {
namespace control = platform::control;
constexpr char16_t kUpdateDescriptionFile[] = u"Updatefile.txt";
// Far more than any value may hold; a longer line is refused, not cut.
constexpr std::size_t kUpdateLineLimit = 128;

// A value longer than it may be is not taken: a cut firmware file name could
// name another file.
WString UpdateValue(const LineReader::Line& line) {
    if (line.truncated || line.bytes.size() > kMaxUpdateValueChars) return WString();
    return Latin1ToWide(line.bytes);
}
}  // namespace

unsigned char ShowPrinterValue(MessageProtocol& protocol, unsigned index,
                               platform::IDialogView& view, int controlId, WString* shown) {
    std::optional<WString> value = protocol.RequestValueWide(index);
    if (!value) return 0;
    const WString upper = AsciiUpper(*value);
    view.SetControlText(controlId, upper);
    if (shown != nullptr) *shown = upper;
    return upper.empty() ? 0 : static_cast<unsigned char>(upper[0] & 0xFF);
}

void UpdateDialog::ShowMessage(const WString& englishText) {
    m_view->MessageBox(m_session.Translate(englishText), platform::kDialogCaption,
                       platform::MbButtons::kOk, platform::MbIcon::kNone);
}

bool UpdateDialog::OnInitDialog(platform::IDialogView& view) {
    m_view = &view;

    for (int id :
         {control::kTitle, control::kPrinterLabel, control::kCurrentVersionLabel,
          control::kUpdateVersionLabel, control::kQuestion, control::kUpdate, control::kExit}) {
        view.SetControlText(id, m_session.Translate(view.GetControlText(id)));
    }

    // A banner that does not load leaves the built-in one; nothing to report.
    view.SetPictureFromFile(control::kBanner, m_session.GetHandOff().bannerPath);

    WString printerName = m_session.Printers().SelectedName();
    if (printerName.size() <= 1) printerName = m_session.Printers().Slot(0).installedName;
    view.SetControlText(control::kPrinter, printerName);

    view.SetControlFont(control::kTitle, u"Arial Black", 130);
    for (int id : {control::kCurrentVersionLabel, control::kPrinterLabel, control::kQuestion,
                   control::kUpdateVersionLabel}) {
        view.SetControlFont(id, u"Microsoft Sans Serif", 80);
    }

    view.SetWindowIcons();

    const unsigned char printerVersionFirst = ShowPrinterValue(
        m_session.Protocol(), kCmdVersion, view, control::kCurrentVersion, &m_printerVersion);
    ReadUpdateDescription(printerVersionFirst);
    return true;
}

void UpdateDialog::ReadUpdateDescription(unsigned char printerVersionFirst) {
    std::unique_ptr<platform::IInputFile> file = m_session.Services().files->OpenRead(
        kUpdateDescriptionFile, platform::ShareMode::kShareAll);
    if (!file) {
        ShowMessage(u"Error opening data file!");
        return;
    }
    LineReader reader(file.get(), /*textMode=*/true);
    m_updateVersion = UpdateValue(reader.Next(kUpdateLineLimit));
    m_view->SetControlText(control::kUpdateVersion, m_updateVersion);
    if (!reader.AtEnd()) m_firmwareFile = UpdateValue(reader.Next(kUpdateLineLimit));
    file.reset();

    const unsigned offeredFirst = m_updateVersion.empty() ? 0u : m_updateVersion[0];
    m_wrongFirmware = offeredFirst != printerVersionFirst;
}

void UpdateDialog::OnCommand(int commandId) {
    switch (commandId) {
        case control::kUpdate:
            OnUpdate();
            break;
        case control::kExit:
            OnExit();
            break;
        case platform::kIdCancel:
            // Escape: the dialog ends without recording an outcome.
            m_view->EndDialog(platform::kIdCancel);
            break;
        default:
            break;
    }
}

void UpdateDialog::OnUpdate() {
    platform::IDialogView& view = *m_view;
    const platform::Services& os = m_session.Services();

    const std::uint64_t startMs = os.clock->NowMs();
    view.BeginWaitCursor();
    if (m_wrongFirmware) {
        view.EndWaitCursor();
        RecordHistory(kOutcomeRefused, "wrong firmware: not for this printer's family", startMs, 0,
                      0, 0);
        ShowMessage(u"Sorry, this is incorrect Firmware!");
        return;
    }

    // Declared before the update, whose stop action reads them: they outlive
    // it. Once "UPG" went out, a stop on its own thread and this thread each
    // record the attempt unless the other has.
    std::uint64_t bytesSent = 0;
    std::atomic<bool> upgradeRecorded{false};
    FirmwareUpdate update(m_session.Protocol(), *os.files, *os.clock, os.stopControl);
    const UpdateOutcome outcome = update.Run(
        m_firmwareFile,
        [&view, &bytesSent](platform::ProgressPhase phase, std::uint64_t done,
                            std::uint64_t total) {
            if (phase == platform::ProgressPhase::kSending) bytesSent = done;
            view.ShowProgress(phase, done, total);
        },
        [this, &update, &bytesSent, &upgradeRecorded, startMs] {
            m_session.RecordOutcome(u"~updated");
            if (upgradeRecorded.exchange(true)) return;
            // The stop must not wait: one try at the history.
            RecordHistory(kOutcomeUpdated, "stopped during the restart wait", startMs,
                          update.FileSize(), update.ByteSum(), bytesSent, HistoryWait::kNever);
        });

    // The history is written before the closing box, so a user who leaves
    // the box open does not keep the attempt from it.
    WString marker = u"~cancelled";
    switch (outcome) {
        case UpdateOutcome::kFileNotOpened:
            view.EndWaitCursor();
            RecordHistory(kOutcomeRefused, "cannot open the firmware file", startMs, 0, 0, 0);
            ShowMessage(u"Error opening file!");
            return;
        case UpdateOutcome::kFileUnreadable:
            RecordHistory(kOutcomeRefused, "cannot read the firmware file whole", startMs,
                          update.FileSize(), 0, 0);
            ShowMessage(u"Error reading file!");
            break;
        case UpdateOutcome::kFileChanged:
            RecordHistory(bytesSent == 0 ? kOutcomeRefused : kOutcomeFailed,
                          "the firmware file changed after it was summed; the upgrade command "
                          "was not sent",
                          startMs, update.FileSize(), update.ByteSum(), bytesSent);
            ShowMessage(u"An error occurred sending the file!");
            break;
        case UpdateOutcome::kNotConfirmed:
            RecordHistory(kOutcomeFailed,
                          "the printer did not confirm the firmware's checksum (or the upgrade "
                          "command could not be sent)",
                          startMs, update.FileSize(), update.ByteSum(), bytesSent);
            ShowMessage(u"An error occurred sending the file!");
            break;
        case UpdateOutcome::kUpgraded: {
            // Claimed and written in one step, so that a stop cannot fall
            // between the two (it waits for the bounded append instead).
            platform::RunUninterrupted(os.stopControl, [&] {
                if (!upgradeRecorded.exchange(true)) {
                    RecordHistory(kOutcomeUpdated, std::string(), startMs, update.FileSize(),
                                  update.ByteSum(), bytesSent);
                }
            });
            ShowMessage(u"Successfully sent firmware to the printer.");
            marker = u"~updated";
            break;
        }
    }

    // Never beside a stop's own record of the outcome.
    platform::RunUninterrupted(os.stopControl,
                               [this, &marker] { m_session.RecordOutcome(marker); });
    view.EndWaitCursor();
    if (!update.CloseFile()) ShowMessage(u"Error closing file!");
    view.EndDialog(platform::kIdOk);
}

void UpdateDialog::RecordHistory(const char* outcome, const std::string& reason,
                                 std::uint64_t startMs, std::uint64_t firmwareSize,
                                 std::int32_t byteSum, std::uint64_t bytesSent, HistoryWait wait) {
    const PrinterTable& printers = m_session.Printers();
    const int selected = printers.Selected();
    const platform::AttachedPrinter& printer =
        selected >= 0 && selected < PrinterTable::kSlots && printers.SelectedName().size() > 1
            ? printers.Slot(selected)
            : printers.Slot(0);
    HistoryEntry entry;
    entry.printerName = WideToUtf8(printer.installedName);
    entry.serial = WideToUtf8(printer.serial);
    entry.versionBefore = WideToUtf8(m_printerVersion);
    entry.versionOffered = WideToUtf8(m_updateVersion);
    entry.firmwareFile = WideToUtf8(m_firmwareFile);
    entry.firmwareSize = firmwareSize;
    entry.byteSum = byteSum;
    entry.bytesSent = bytesSent;
    entry.outcome = outcome;
    entry.reason = reason;
    entry.durationMs = m_session.Services().clock->NowMs() - startMs;
    m_session.History().Record(entry, wait);
}

void UpdateDialog::OnExit() {
    m_session.RecordOutcome(u"~cancelled");
    m_view->EndDialog(platform::kIdOk);
}
