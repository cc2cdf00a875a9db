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

class DataFileWriter {
public:
    DataFileWriter(platform::IFileSystem& files, platform::ISystem& system)
        : m_files(files), m_system(system) {}

    // Writes `text` as the whole content of `fileName` in the data folder,
    // replacing what was there at once (never through a link). A write that
    // fails (a full disk, the file size limit) leaves the earlier file, or
    // none, rather than a cut one the calling program would misread, and
    // returns false.
    bool WriteText(const std::string& fileName, const std::string& text);

private:
    platform::IFileSystem& m_files;
    platform::ISystem& m_system;
};
