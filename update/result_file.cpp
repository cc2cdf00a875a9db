#include "update/result_file.h"

WString DataFolderPath(platform::ISystem& system) {
    return system.CommonAppDataFolder().ValueOr(WString()) + kDataFolderName;
}

tessivon::Status DataFileWriter::WriteText(const std::string& fileName, const std::string& text) {
    const WString path = DataFolderPath(m_system) + m_system.AnsiToWide(fileName);
    // The path must fit the system's limits; a cut path is another file.
    if (!m_files.PathFits(path)) {
        return tessivon::Error(tessivon::ErrorKind::kFailed, "the path is too long");
    }

    // Others may write into the data folder: the file is built aside and
    // renamed into place, so a link or FIFO planted under the result's name
    // is replaced rather than followed, and the calling program never reads
    // a cut result. A failed write leaves the folder as it was.
    return m_files.ReplaceWhole(path, text.data(), text.size());
}
