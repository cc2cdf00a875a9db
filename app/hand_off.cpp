#include "app/hand_off.h"

#include <memory>

#include "localization/line_reader.h"
#include "update/result_file.h"

HandOff ConsumeHandOff(platform::IFileSystem& files, platform::ISystem& system,
                       platform::IStopControl* stops) {
    HandOff handOff;
    const WString dataFolder = DataFolderPath(system);
    const WString handOffPath = dataFolder + u"printer.txt";
    const WString resultPath = dataFolder + Latin1ToWide(kResultFileName);

    // The data folder is open to others: a link in the hand-off's place is
    // not followed (it could show the content of a file of their choosing);
    // it is removed below like a hand-off and the run goes on without one.
    platform::InputFileResult file =
        files.OpenReadNoFollow(handOffPath, platform::ShareMode::kShareAll);
    if (file) handOff.opened = true;

    // Lines 1 to 3; once a line was too long, the ones after it read empty.
    WString lines[3];
    LineReader reader(file ? file.Value().get() : nullptr);
    for (WString& line : lines) {
        if (!file || reader.AtEnd()) break;
        LineReader::Line read = reader.Next(kMaxHandOffLineChars);
        line = Latin1ToWide(read.bytes);
        if (read.truncated) break;
    }

    handOff.printerName = lines[0].size() > 2 ? lines[0].substr(1, lines[0].size() - 2) : WString();
    handOff.languageName = lines[1];
    const WString& folder = lines[2];

    if (file) file.Value().reset();
    const auto refuse = [&](const char16_t* problem, const platform::Status& status) {
        handOff.problem = problem;
        handOff.detail = status.Ok() ? std::string() : status.GetError().Message();
        handOff.dataFolder = files.ShownPath(dataFolder.substr(0, dataFolder.size() - 1));
    };
    if (!files.PathFits(resultPath)) {
        // This run's result could not be written: a hand-off is left for a
        // run from a shorter folder, and nothing else is touched.
        if (handOff.opened) refuse(kResultPathTooLongText, platform::Status());
    } else if (const platform::Status writable =
                   files.ProbeWritable(dataFolder.substr(0, dataFolder.size() - 1));
               !writable.Ok()) {
        // A folder that is not there needs its maker, not more rights.
        if (writable.Is(platform::ErrorKind::kGone)) {
            refuse(kFolderMissingText, writable);
        } else {
            refuse(kFolderNotWritableText, writable);
            if (writable.Is(platform::ErrorKind::kDenied)) handOff.fix = files.WriteRightsFix();
        }
    } else {
        // The hand-off serves one run only, whatever happens next. Consuming
        // it starts a new run for the calling program, so a result file left
        // from an earlier run goes too: what it finds afterwards is this
        // run's. A hand-off that stays (a folder the user may read but not
        // write) would be acted on again by every run, and the earlier result
        // beside it taken for theirs: such a run does nothing.
        // One uninterrupted step: a stop between the two deletions would end
        // the program with the hand-off gone and the earlier result still
        // there, which the calling program then takes for this run's.
        platform::RunUninterrupted(stops, [&] {
            const platform::Status handOffGone = files.Delete(handOffPath);
            const bool consumed =
                handOffGone.Ok() || (handOff.opened && handOffGone.Is(platform::ErrorKind::kGone));
            if (!consumed && !handOffGone.Is(platform::ErrorKind::kGone) &&
                !handOffGone.Is(platform::ErrorKind::kRefused)) {
                refuse(kHandOffNotDeletedText, handOffGone);
            } else if (consumed) {
                const platform::Status resultGone = files.Delete(resultPath);
                if (!resultGone.Ok() && !resultGone.Is(platform::ErrorKind::kGone) &&
                    !resultGone.Is(platform::ErrorKind::kRefused)) {
                    refuse(kResultNotDeletedText, resultGone);
                }
            }
        });
    }

    handOff.languageFile = folder + kLanguageFileName;

    if (folder.empty()) {
        WString bannerPath = system.CurrentDirectory().ValueOr(WString()) + u"\\banner.bmp";
        // The two must fit one path buffer; a current directory too long for
        // it is left out, as the platform call writes nothing then.
        if (bannerPath.size() + 1 > kMaxPathChars) bannerPath = u"\\banner.bmp";
        handOff.bannerPath = bannerPath;
    } else {
        handOff.bannerPath = folder + kBannerFileName;
    }
    return handOff;
}
