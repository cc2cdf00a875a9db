#include "app/hand_off.h"

#include <memory>

#include "common/line_reader.h"
#include "platform/platform.h"

void RunHandOffStage() {
    platform::Services& os = platform::Current();

    WString appData;
    if (!os.system->CommonAppDataFolder(appData)) appData.clear();
    const WString handOffPath = appData + kDataFolderName + u"printer.txt";

    std::unique_ptr<platform::IInputFile> file =
        os.files->OpenRead(handOffPath, platform::ShareMode::kShareAll);
    if (file) g_bHandOffOpened = true;

    // Lines 1 to 3; once a line was too long, the ones after it read empty.
    WString lines[3];
    CLineReader reader(file.get());
    for (WString& line : lines) {
        if (!file || reader.AtEnd()) break;
        CLineReader::Line read = reader.Next(kMaxHandOffLineChars);
        line = Latin1ToWide(read.bytes);
        if (read.truncated) break;
    }

    g_strPrinterName = lines[0].size() > 2 ? lines[0].substr(1, lines[0].size() - 2) : WString();
    g_strLanguageName = lines[1];
    const WString& folder = lines[2];

    file.reset();
    // The hand-off serves one run only, whatever happens next.
    os.files->Delete(handOffPath);

    g_strLanguageFile = folder + g_strLanguageFileName;

    if (folder.empty()) {
        WString current;
        if (!os.system->CurrentDirectory(current)) current.clear();
        WString bannerPath = current + u"\\banner.bmp";
        // The two must fit one path buffer; a current directory too long for
        // it is left out, as the platform call writes nothing then.
        if (bannerPath.size() + 1 > kMaxPathChars) bannerPath = u"\\banner.bmp";
        g_strBannerPath = bannerPath;
    } else {
        g_strBannerPath = folder + g_strBannerFileName;
    }
}
