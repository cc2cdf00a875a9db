// The program's only window: which printer, its firmware version, the
// version on offer, and "Update" or "Exit".
#pragma once

#include <cstdint>

#include "common/wide_text.h"
#include "platform/dialog.h"

// Control ids of dialog template 102.
enum DialogControl : int {
    IDC_EXIT = platform::kIdOk,
    IDC_UPDATE = 1000,
    IDC_CURRENT_VERSION = 1002,
    IDC_UPDATE_VERSION = 1003,
    IDC_BANNER = 1006,
    IDC_PRINTER = 1010,
    IDC_LABEL_CURRENT_VERSION = 1015,
    IDC_LABEL_UPDATE_VERSION = 1016,
    IDC_LABEL_QUESTION = 1017,
    IDC_LABEL_TARGET_PRINTER = 1018,
    IDC_TITLE = 1019,
    IDC_PROGRESS = 1020,  // ours: the bar shown while the firmware is sent
};

inline constexpr int IDD_PELLATON_DIALOG = 102;

// The title's colour, RGB(0, 190, 255) as a Windows colour value.
inline constexpr std::uint32_t kTitleColour = 0x00FFBE00;

// The caption of the window and of every message box; never translated.
inline const WString kDialogCaption = u"Firmware Updater";

// Each update description value holds at most this many characters.
inline constexpr std::size_t kMaxUpdateValueChars = 29;

class CPellatonDlg : public platform::IDialogLogic {
public:
    CPellatonDlg() = default;

    bool OnInitDialog(platform::IDialogView& view) override;
    void OnCommand(int commandId) override;

    void OnUpdate();
    void OnExit();

    const WString& UpdateVersion() const { return m_szUpdateVersion; }
    const WString& FirmwareFile() const { return m_szFirmwareFile; }
    bool WrongFirmware() const { return m_bWrongFirmware; }

private:
    void ReadUpdateDescription(unsigned char printerVersionFirst);
    void ShowMessage(const WString& englishText);

    platform::IDialogView* m_pView = nullptr;
    // Without an update description there is no firmware to send: an empty
    // file name opens nothing.
    WString m_szUpdateVersion;
    WString m_szFirmwareFile;
    bool m_bWrongFirmware = false;
};

// Turns an outcome marker ("~updated", "~cancelled") into the result file.
void RecordOutcome(const WString& marker);
