// The program's only window: which printer, its firmware version, the
// version on offer, and "Update" or "Exit".
#pragma once

#include <cstddef>
#include <string>

#include "common/wide_text.h"
#include "platform/dialog.h"
#include "platform/dialog_description.h"
#include "protocol/message_protocol.h"
#include "update/history.h"

class UpdateSession;

// Each value of the update description holds at most this many characters.
inline constexpr std::size_t kMaxUpdateValueChars = 29;

// Shows the upper-cased value of a status request in a control of the
// dialog; returns its first character, 0 when no value or an empty one came.
// `shown` (optional) receives the text shown.
unsigned char ShowPrinterValue(MessageProtocol& protocol, unsigned index,
                               platform::IDialogView& view, int controlId,
                               WString* shown = nullptr);

class UpdateDialog : public platform::IDialogLogic {
public:
    explicit UpdateDialog(UpdateSession& session) : m_session(session) {}

    bool OnInitDialog(platform::IDialogView& view) override;
    void OnCommand(int commandId) override;

    void OnUpdate();
    void OnExit();

    const WString& UpdateVersion() const { return m_updateVersion; }
    const WString& FirmwareFile() const { return m_firmwareFile; }
    bool WrongFirmware() const { return m_wrongFirmware; }

private:
    void ReadUpdateDescription(unsigned char printerVersionFirst);
    void ShowMessage(const WString& englishText);
    // A failure that ends the dialog, followed by what became of the printer:
    // each comes before "UPG", so it still runs the firmware it ran.
    void ShowUnchanged(const WString& englishText);
    // Who and what an update attempt's history line names; its texts in
    // English whatever the dialog's language, like the command line's.
    HistoryEntry HistoryIdentity() const;

    UpdateSession& m_session;
    platform::IDialogView* m_view = nullptr;
    // Without an update description there is no firmware to send: an empty
    // file name opens nothing.
    WString m_updateVersion;
    WString m_firmwareFile;
    WString m_printerVersion;  // as shown; empty when the printer did not say
    bool m_wrongFirmware = false;
    bool m_descriptionRead = false;  // "Updatefile.txt" was opened
};
