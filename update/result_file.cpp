#include "update/result_file.h"

bool DataFileWriter::WriteText(const std::string& fileName, const std::string& text) {
    WString folder;
    if (!m_system.CommonAppDataFolder(folder)) folder.clear();
    const WString path = folder + kDataFolderName + m_system.AnsiToWide(fileName);
    // The path must fit the system's limits; a cut path is another file.
    if (!m_files.PathFits(path)) return false;

    // Others may write into the data folder: the file is built aside and
    // renamed into place, so a link or FIFO planted under the result's name
    // is replaced rather than followed, and the calling program never reads
    // a cut result. A failed write leaves the folder as it was.
    return m_files.ReplaceWhole(path, text.data(), text.size());
}
