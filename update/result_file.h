// The result file "FWoutput.txt" that the calling program reads back.
#pragma once

#include <string>

#include "common/wide_text.h"
#include "platform/files.h"
#include "platform/system.h"

inline constexpr char kResultFileName[] = "FWoutput.txt";

// The data folder below the common application-data folder.
inline constexpr char16_t kDataFolderName[] = u"\\Tessivon Updater\\";

// Path buffers of the platform calls hold this many characters with the
// terminator.
inline constexpr std::size_t kMaxPathChars = 260;

// The data folder's path with its trailing separator: the machine's
// common application-data folder followed by kDataFolderName. On a system
// that names no such folder it is kDataFolderName alone (below the current
// drive's root), where the calling program looks then too.
WString DataFolderPath(platform::ISystem& system);

class DataFileWriter {
public:
    DataFileWriter(platform::IFileSystem& files, platform::ISystem& system)
        : m_files(files), m_system(system) {}

    // Writes `text` as the whole content of `fileName` in the data folder,
    // replacing what was there at once (never through a link). A write that
    // fails (a full disk, the file size limit) leaves the earlier file, or
    // none, rather than a cut one the calling program would misread, and
    // says the system's reason.
    tessivon::Status WriteText(const std::string& fileName, const std::string& text);

private:
    platform::IFileSystem& m_files;
    platform::ISystem& m_system;
};
