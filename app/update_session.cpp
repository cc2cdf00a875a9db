/*
 * Carries one run from the hand-off to the modal dialog. The hand-off names the language and the
 * printer, so it is read first; the translations follow because every box shown here is worded
 * through them. A connection attempt surveys the printers, records them in the table, selects a
 * slot and opens the link, on which the protocol then works. The selected slot also gives
 * RecordOutcome the name it writes to the result file.
 */
#include "app/update_session.h"

#include "app/update_dialog.h"
#include "platform/dialog_description.h"
#include "update/result_file.h"

// Without an observer the link is given null instead of the watch, which is why the watch can
// forward calls without testing its own pointer.
UpdateSession::UpdateSession(const platform::Services& services)
    : m_services(services),
      m_silenceWatch(*this, services.waitObserver),
      m_link(*services.printers, *services.clock, *services.system, m_silenceWatch.IfWatched()),
      m_protocol(m_link, *services.clock, *services.system),
      m_history(*services.files, *services.system, *services.clock, services.systemLog, nullptr) {}

void UpdateSession::Run() {
    ReadHandOff();
    LoadLanguage();
    // Comes after LoadLanguage, so that the refusal is in the user's language, and before Connect
    // opens the link.
    RefuseUnusableDataFolder();
    m_link.Close();
    Connect();
    UpdateDialog dialog(*this);
    m_services.dialogs->RunModal(dialog);
}

void UpdateSession::ReadHandOff() {
    m_handOff = ConsumeHandOff(*m_services.files, *m_services.system, m_services.stopControl);
}

void UpdateSession::LoadLanguage() {
    m_translations.Load(*m_services.files, m_handOff.languageName, m_handOff.languageFile);
    if (m_languageListener) m_languageListener(m_translations, m_handOff.languageName);
}

void UpdateSession::RefuseUnusableDataFolder() {
    if (m_handOff.problem == nullptr) return;
    WString text = Translate(u"The updater cannot use its data folder") + u" [" +
                   m_handOff.dataFolder + u"]: " + Translate(m_handOff.problem);
    if (!m_handOff.detail.empty()) {
        text += u" (" + m_services.system->AnsiToWide(m_handOff.detail) + u")";
    }
    text += u".";
    if (m_handOff.fix != nullptr) text += u"\n" + Translate(m_handOff.fix);
    text += u"\n" + Translate(u"Nothing was sent to the printer.");
    ShowOwnerlessBox(text);
    // Run goes straight on to Connect after this step, so ending the program here is what keeps
    // the promise made in the box.
    m_services.system->EndProgram(kExitDataFolderUnusable);
}

void UpdateSession::ShowOwnerlessBox(const WString& text) {
    m_services.messageBoxes->Show(text, platform::kDialogCaption, platform::MbButtons::kOk,
                                  platform::MbIcon::kNone);
}

WString UpdateSession::ConnectionFailureMessage() const {
    const WString bullet = u"       \u2022 ";
    return Translate(u"Unable to connect to printer") + u" [" + m_handOff.printerName + u"] \n\n " +
           Translate(u"make sure that the printer is:") + u"\n" + bullet +
           Translate(u"connected to the PC") + u"\n" + bullet + Translate(u"turned on") + u"\n" +
           bullet + Translate(u"not in the middle of a print job") + u"\n" +
           Translate(u"and try again");
}

bool UpdateSession::OpenPrinter() {
    platform::IPrinterDirectory& directory = m_link.Printers();
    if (!directory.TellsVendorsApart()) {
        ShowOwnerlessBox(
            Translate(u"Please ensure the card printer is the only USB device connected"));
    }
    // The dialog calls Connect again when "UPG" could not be written, so a link from an earlier
    // attempt may still be held here.
    m_link.Close();

    const platform::PrinterSurvey survey = directory.Survey();
    if (!survey.available) {
        // A printer that is there but may not be opened by this user is no
        // missing printer: the user must learn what to fix. When the OS
        // could not even list its devices there is nothing to tell but the
        // retry prompt.
        if (survey.unavailableReason == platform::ErrorKind::kDenied) {
            // The fix is the system's own: a udev rule means nothing on
            // Windows.
            ShowOwnerlessBox(Translate(u"The card printer cannot be opened: permission denied.") +
                             u" " + Translate(directory.OpenRightsFix()));
        } else if (survey.unavailableReason != platform::ErrorKind::kFailed) {
            ShowOwnerlessBox(Translate(u"No card printer connected to USB"));
        }
        return false;
    }

    m_printers.Select(0);
    const int lastIndex = m_printers.Record(survey.recorded);
    const int index = m_printers.Find(m_handOff.printerName, lastIndex);
    // Selected before it is checked: the index may name no attached printer, and HistoryIdentity
    // falls back to slot 0 when it is out of range.
    m_printers.Select(index);

    platform::AttachedPrinter target = *survey.available;
    // An index past the last recorded slot means the name was not found: with lastIndex 1, an
    // index of 2 is no match. A slot with an empty locator is treated the same way below. Without
    // a hand-off, the survey's available printer then stays the target.
    const bool found = index <= lastIndex && index < PrinterTable::kSlots;
    if (found && !m_printers.Slot(index).locator.empty()) {
        target = m_printers.Slot(index);
    } else if (m_handOff.opened) {
        ShowOwnerlessBox(ConnectionFailureMessage());
        platform::EndProgram(m_services.stopControl, *m_services.system, 0);
    }
    return m_link.Open(target).Ok();
}

void UpdateSession::Connect() {
    if (!OpenPrinter()) {
        // Leaves only with an open link or by ending the program, so DetectFamily below has a
        // printer to ask. Cancelling records no outcome here.
        for (;;) {
            const platform::MbResult answer = m_services.messageBoxes->Show(
                Translate(u"Could not connect to card Printer."), platform::kDialogCaption,
                platform::MbButtons::kRetryCancel, platform::MbIcon::kExclamation);
            if (answer != platform::MbResult::kRetry) {
                platform::EndProgram(m_services.stopControl, *m_services.system, 0);
            }
            m_services.clock->Sleep(kReconnectWaitMs);
            if (OpenPrinter()) break;
        }
    }
    m_protocol.DetectFamily();
}

// Reached from inside a wait on the link, through SilenceWatch. The outcome is written first
// because nothing runs after EndProgram.
void UpdateSession::EndWaitGivenUp() {
    // Never beside a stop's own ending; a stop that came first ends the run.
    platform::RunUninterrupted(m_services.stopControl, [this] { RecordOutcome(u"~cancelled"); });
    platform::EndProgram(m_services.stopControl, *m_services.system, 0);
}

void UpdateSession::RecordOutcome(const WString& marker) {
    const WString printerName = m_printers.SelectedName();
    // A name of fewer than two characters counts as no printer, and no result is written.
    // Otherwise name and marker are joined as they are: "AB" gives "AB~updated".
    if (printerName.size() < 2) return;
    const std::string line = m_services.system->WideToAnsi(printerName + marker);
    const tessivon::Status written =
        DataFileWriter(*m_services.files, *m_services.system).WriteText(kResultFileName, line);
    // A failed write goes to the sink alone; callers are not told, and the dialog closes as usual.
    if (!written && m_errorSink) {
        m_errorSink("tessivon-updater: cannot write the result file (\"" +
                    std::string(kResultFileName) +
                    "\" in the data folder): " + written.GetError().Message() + "\n");
    }
}
