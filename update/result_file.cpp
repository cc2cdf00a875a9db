#include "update/result_file.h"

#include "app/hand_off.h"
#include "app/pellaton_dlg.h"
#include "link/printer_table.h"
#include "platform/platform.h"

void CDataFileWriter::WriteText(std::string fileName, std::string text) {
    platform::Services& os = platform::Current();
    WString folder;
    if (!os.system->CommonAppDataFolder(folder)) folder.clear();
    const WString path = folder + kDataFolderName + os.system->AnsiToWide(fileName);
    // The path must fit the platform's path buffer; a cut path is another file.
    if (path.size() + 1 > kMaxPathChars) return;

    // Others may write into the data folder: the file is built aside and
    // renamed into place, so a link or FIFO planted under the result's name
    // is replaced rather than followed, and the calling program never reads
    // a cut result. A failed write leaves the folder as it was.
    os.files->ReplaceWhole(path, text.data(), text.size());
}

void RecordOutcome(const WString& marker) {
    const WString printerName = SelectedPrinterName();
    if (printerName.size() < 2) return;
    const std::string line = platform::Current().system->WideToAnsi(printerName + marker);
    CDataFileWriter().WriteText(kResultFileName, line);
}

void CPellatonDlg::OnExit() {
    RecordOutcome(u"~cancelled");
    m_pView->EndDialog(platform::kIdOk);
}
