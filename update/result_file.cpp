#include "update/result_file.h"

#include <memory>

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

    std::unique_ptr<platform::IOutputFile> file = os.files->CreateForWrite(path);
    if (!file) return;
    const bool written = file->Write(text.data(), text.size()) && file->Flush();
    const bool closed = file->Close();
    if (!written || !closed) os.files->Delete(path);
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
