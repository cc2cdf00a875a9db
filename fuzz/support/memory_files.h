// An in-memory file system for the fuzz targets: no disk, no temporary
// folders, so an execution costs microseconds and leaves nothing behind.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>

#include "platform/files.h"

namespace fuzzing {

class MemoryFileSystem : public platform::IFileSystem {
public:
    // Paths are matched exactly as the program spells them.
    void Put(const platform::WString& path, std::string bytes) { m_files[path] = std::move(bytes); }
    // A folder in the place of a file: it exists, but does not open as one.
    void PutFolder(const platform::WString& path) { m_folders.insert(path); }
    bool Exists(const platform::WString& path) const { return m_files.count(path) != 0; }
    const std::string* Content(const platform::WString& path) const;
    void Clear();

    platform::InputFileResult OpenRead(const platform::WString& path,
                                       platform::ShareMode share) override;
    // There are no links in memory: the same as OpenRead.
    platform::InputFileResult OpenReadNoFollow(const platform::WString& path,
                                               platform::ShareMode share) override;
    platform::OutputFileResult CreateForWrite(const platform::WString& path) override;
    platform::Status ReplaceWhole(const platform::WString& path, const void* data,
                                  std::size_t count) override;
    platform::Status AppendWhole(const platform::WString& path, const void* data,
                                 std::size_t count) override;
    platform::Status Delete(const platform::WString& path) override;
    // The files whose path is `folder`, a "\\" and a name without one.
    tessivon::Result<std::vector<platform::WString>> ListFiles(
        const platform::WString& folder) override;
    // Every path but a file's takes files, as ReplaceWhole finds.
    platform::Status ProbeWritable(const platform::WString& folder) override;
    platform::Status CheckReadable(const platform::WString& path) override;
    bool PathFits(const platform::WString& path) const override { return path.size() < 260; }

private:
    std::map<platform::WString, std::string> m_files;
    std::set<platform::WString> m_folders;
};

}  // namespace fuzzing
