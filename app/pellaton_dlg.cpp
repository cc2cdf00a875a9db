/*
 * Fills the update dialog and routes its buttons. OnInitDialog stores the view first, because the
 * other methods here work through it; it then translates the labels, shows the printer and asks
 * for its version. The byte ShowValue returns goes on to ReadUpdateDescription, which takes the
 * offered version and the firmware file name from the description file and sets the mismatch flag
 * by comparing first characters.
 */
#include "app/pellaton_dlg.h"

#include <memory>

#include "app/hand_off.h"
#include "common/line_reader.h"
#include "link/printer_table.h"
#include "localization/translation_table.h"
#include "platform/platform.h"
#include "protocol/msg_if.h"

namespace {
const WString kUpdateDescriptionFile = u"Updatefile.txt";
// Far more than any value may hold; a longer line is refused, not cut.
constexpr std::size_t kUpdateLineLimit = 128;

// A value longer than it may be is not taken: a cut firmware file name could
// name another file.
WString UpdateValue(const CLineReader::Line& line) {
    if (line.truncated || line.bytes.size() > kMaxUpdateValueChars) return WString();
    return Latin1ToWide(line.bytes);
}
}  // namespace

void CPellatonDlg::ShowMessage(const WString& englishText) {
    m_pView->MessageBox(g_translationTable.Translate(englishText), kDialogCaption,
                        platform::MbButtons::kOk, platform::MbIcon::kNone);
}

bool CPellatonDlg::OnInitDialog(platform::IDialogView& view) {
    m_pView = &view;

    // The text a control starts with is the key for its translation, so this must run before
    // anything else replaces that text.
    for (int control : {IDC_TITLE, IDC_LABEL_TARGET_PRINTER, IDC_LABEL_CURRENT_VERSION,
                        IDC_LABEL_UPDATE_VERSION, IDC_LABEL_QUESTION, IDC_UPDATE, IDC_EXIT}) {
        view.SetControlText(control, g_translationTable.Translate(view.GetControlText(control)));
    }

    // A banner that does not load leaves the built-in one; nothing to report.
    view.SetPictureFromFile(IDC_BANNER, g_strBannerPath);

    // A name of one character counts as missing, just as an empty one does; the first entry of the
    // printer table is shown instead.
    WString printerName = SelectedPrinterName();
    if (printerName.size() <= 1) printerName = g_usbPrinters[0].strPrinterName;
    view.SetControlText(IDC_PRINTER, printerName);

    view.SetControlFont(IDC_TITLE, u"Arial Black", 130);
    for (int control : {IDC_LABEL_CURRENT_VERSION, IDC_LABEL_TARGET_PRINTER, IDC_LABEL_QUESTION,
                        IDC_LABEL_UPDATE_VERSION}) {
        view.SetControlFont(control, u"Microsoft Sans Serif", 80);
    }

    view.SetWindowIcons();

    const unsigned char printerVersionFirst =
        g_msgIF.ShowValue(kCmdVersion, view, IDC_CURRENT_VERSION);
    ReadUpdateDescription(printerVersionFirst);
    return true;
}

void CPellatonDlg::ReadUpdateDescription(unsigned char printerVersionFirst) {
    std::unique_ptr<platform::IInputFile> file =
        platform::Current().files->OpenRead(kUpdateDescriptionFile, platform::ShareMode::kShareAll);
    if (!file) {
        ShowMessage(u"Error opening data file!");
        return;
    }
    CLineReader reader(file.get(), /*textMode=*/true);
    m_szUpdateVersion = UpdateValue(reader.Next(kUpdateLineLimit));
    m_pView->SetControlText(IDC_UPDATE_VERSION, m_szUpdateVersion);
    if (!reader.AtEnd()) m_szFirmwareFile = UpdateValue(reader.Next(kUpdateLineLimit));
    file.reset();

    // Only first characters are compared: an offer of "5.20" fits a printer byte of '5', while
    // "6.00" sets the flag. An empty or refused version counts as 0 and so fits only a printer
    // byte of 0.
    const unsigned offeredFirst = m_szUpdateVersion.empty() ? 0u : m_szUpdateVersion[0];
    m_bWrongFirmware = offeredFirst != printerVersionFirst;
}

void CPellatonDlg::OnCommand(int commandId) {
    switch (commandId) {
        case IDC_UPDATE:
            OnUpdate();
            break;
        case IDC_EXIT:
            OnExit();
            break;
        case platform::kIdCancel:
            // Escape: the dialog ends without recording an outcome.
            m_pView->EndDialog(platform::kIdCancel);
            break;
        default:
            break;
    }
}
