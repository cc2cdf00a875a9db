#include "app/update_dialog.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/printer_session.h"
#include "app/update_session.h"
#include "localization/line_reader.h"
#include "update/update_attempt.h"

namespace {
namespace control = platform::control;
constexpr char16_t kUpdateDescriptionFile[] = u"Updatefile.txt";
constexpr char16_t kSilentPrinterText[] =
    u"The printer did not report its firmware version: it does not answer, or its answer cannot "
    u"be read. Nothing was sent to it. Check that it is turned on and connected, then start the "
    u"update again.";
// Far more than any value may hold; a longer line is refused, not cut.
constexpr std::size_t kUpdateLineLimit = 128;

// What the dialog shows for the step an attempt stopped at: its own boxes,
// fewer than the endings (each ending's row names its step).
struct StepBox {
    AttemptStep step;
    const char16_t* text;  // nullptr: the step shows nothing of its own
    bool unchanged;        // followed by what became of the printer
    bool recorded;         // the result file then says cancelled or updated
};
constexpr StepBox kStepBoxes[] = {
    {AttemptStep::kPreconditions, u"Sorry, this is incorrect Firmware!", false, false},
    {AttemptStep::kTrust, u"The firmware was refused: ", false, true},
    {AttemptStep::kOpening, u"Error opening file!", false, false},
    {AttemptStep::kReading, u"Error reading file!", true, true},
    {AttemptStep::kAsking, nullptr, false, true},  // never: pressing "Update" was the answer
    {AttemptStep::kSending, u"An error occurred sending the file!", true, true},
    {AttemptStep::kDone, u"Successfully sent firmware to the printer.", false, true},
};

const StepBox& BoxOf(AttemptStep step) {
    for (const StepBox& box : kStepBoxes) {
        if (box.step == step) return box;
    }
    return kStepBoxes[0];
}

// A value longer than it may be is not taken: a cut firmware file name could
// name another file.
WString UpdateValue(const LineReader::Line& line) {
    if (line.truncated || line.bytes.size() > kMaxUpdateValueChars) return WString();
    return Latin1ToWide(line.bytes);
}

// The dialog's side of an update attempt: the progress goes to the dialog,
// and nothing is asked (pressing "Update" was the answer). A file that does
// not close is said last, from the attempt's result.
class DialogAttemptParty : public IAttemptProgress, public IAttemptQuestions {
public:
    explicit DialogAttemptParty(platform::IDialogView& view) : m_view(view) {}

    void Summed(const AttemptFigures&) override {}
    void Transfer(platform::ProgressPhase phase, std::uint64_t done, std::uint64_t total) override {
        m_view.ShowProgress(phase, done, total);
    }
    void Restarted() override {}
    void FileCloseFailed() override {}
    bool MaySend(const AttemptFigures&) override { return true; }

private:
    platform::IDialogView& m_view;
};
}  // namespace

unsigned char ShowPrinterValue(MessageProtocol& protocol, unsigned index,
                               platform::IDialogView& view, int controlId, WString* shown) {
    const tessivon::Result<WString> value = protocol.RequestValueWide(index);
    if (!value) return 0;
    const WString upper = AsciiUpper(value.Value());
    view.SetControlText(controlId, upper);
    if (shown != nullptr) *shown = upper;
    return upper.empty() ? 0 : static_cast<unsigned char>(upper[0] & 0xFF);
}

void UpdateDialog::ShowMessage(const WString& englishText) {
    m_view->MessageBox(m_session.Translate(englishText), platform::kDialogCaption,
                       platform::MbButtons::kOk, platform::MbIcon::kNone);
}

void UpdateDialog::ShowUnchanged(const WString& englishText) {
    WString text = m_session.Translate(englishText) + u"\n" +
                   m_session.Translate(u"The printer was not changed.");
    if (!m_printerVersion.empty()) {
        text +=
            u" " + m_session.Translate(u"It still runs firmware") + u" " + m_printerVersion + u".";
    }
    m_view->MessageBox(text, platform::kDialogCaption, platform::MbButtons::kOk,
                       platform::MbIcon::kNone);
}

bool UpdateDialog::OnInitDialog(platform::IDialogView& view) {
    m_view = &view;

    // The original texts first, in their order; then the warning that shows
    // below the buttons while the firmware is sent and installed.
    for (int id : {control::kTitle, control::kPrinterLabel, control::kCurrentVersionLabel,
                   control::kUpdateVersionLabel, control::kQuestion, control::kUpdate,
                   control::kExit, control::kKeepConnected}) {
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
    platform::InputFileResult file = m_session.Services().files->OpenRead(
        kUpdateDescriptionFile, platform::ShareMode::kShareAll);
    if (!file) {
        ShowMessage(u"Error opening data file!");
        return;
    }
    m_descriptionRead = true;
    LineReader reader(file.Value().get(), /*textMode=*/true);
    m_updateVersion = UpdateValue(reader.Next(kUpdateLineLimit));
    m_view->SetControlText(control::kUpdateVersion, m_updateVersion);
    if (!reader.AtEnd()) m_firmwareFile = UpdateValue(reader.Next(kUpdateLineLimit));
    file.Value().reset();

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

    AttemptRequest request;
    request.startedAtMs = os.clock->NowMs();
    view.BeginWaitCursor();
    request.firmwareFile = m_firmwareFile;
    request.identity = HistoryIdentity();
    // The dialog installs what it is given, older or the same: the calling
    // program chose it. Without an update description there is no offer to
    // compare, and the firmware file that is not there says why.
    OfferRules rules;
    rules.sameFamily = m_descriptionRead;
    request.preconditions = StandardPreconditions(
        m_printerVersion.empty() ? std::nullopt
                                 : std::optional<std::string>(WideToUtf8(m_printerVersion)),
        WideToUtf8(m_updateVersion), rules);
    request.alsoOnStop = [this] { m_session.RecordOutcome(u"~updated"); };
    request.configFolder = ConfigurationFolder(*os.system);

    DialogAttemptParty party(view);
    UpdateAttempt attempt(m_session.Protocol(), *os.files, *os.clock, os.stopControl,
                          m_session.History());
    const AttemptResult result = attempt.Run(std::move(request), party, party);

    // The history is written by now, before any prompt or closing box: a
    // user who leaves a box open does not keep the attempt from it.
    if (result.end == AttemptEnd::kUpgradeUnsent) {
        // The printer went away under "UPG": the dialog reconnects as after
        // any command that could not be written, outside any uninterrupted
        // step, so a stop during the prompt finds the attempt recorded.
        m_session.Connect();
    }
    const StepBox& box = BoxOf(result.Ending().step);
    if (!box.recorded) view.EndWaitCursor();
    if (result.end == AttemptEnd::kUnmet && result.unmet == Requirement::kVersionReported) {
        ShowMessage(kSilentPrinterText);
    } else if (box.step == AttemptStep::kTrust) {
        // The reason names the file (and the line of a malformed
        // configuration file); the caller sees the update cancelled.
        ShowMessage(box.text + os.system->AnsiToWide(result.recorded.reason));
    } else if (box.text != nullptr && box.unchanged) {
        ShowUnchanged(box.text);
    } else if (box.text != nullptr) {
        ShowMessage(box.text);
    }
    if (!box.recorded) return;
    const WString marker = result.Updated() ? u"~updated" : u"~cancelled";

    // Never beside a stop's own record of the outcome.
    platform::RunUninterrupted(os.stopControl,
                               [this, &marker] { m_session.RecordOutcome(marker); });
    view.EndWaitCursor();
    if (result.closeFailed) ShowMessage(u"Error closing file!");
    view.EndDialog(platform::kIdOk);
}

HistoryEntry UpdateDialog::HistoryIdentity() const {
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
    return entry;
}

void UpdateDialog::OnExit() {
    m_session.RecordOutcome(u"~cancelled");
    m_view->EndDialog(platform::kIdOk);
}
