/*
 * Keeps files as strings under their paths, with folders noted separately, so that code reading
 * and writing files can run without a disk. A reader gets its own copy of the bytes, so later
 * changes to the stored file do not reach it. A writer holds a reference to the stored string and
 * changes it directly, so it must not be used once Delete or Clear has removed that entry. Errors
 * tell three cases apart: kGone for a path with nothing there, kRefused for a folder in the way,
 * kFailed for a closed file or a file where a folder is meant.
 */
#include "fuzz/support/memory_files.h"

#include <algorithm>
#include <cstring>

namespace fuzzing {

namespace {

// The position never passes the size of the bytes, which keeps the subtraction in Read from
// wrapping. After Close each call fails, a second Close included.
class MemoryInputFile : public platform::IInputFile {
public:
    explicit MemoryInputFile(std::string bytes) : m_bytes(std::move(bytes)) {}

    tessivon::Result<std::uint64_t> Length() override {
        if (m_closed) return Closed();
        return std::uint64_t{m_bytes.size()};
    }
    tessivon::Result<platform::FileStamp> Stamp() override {
        if (m_closed) return Closed();
        // The bytes never change once made.
        platform::FileStamp stamp;
        stamp.length = m_bytes.size();
        return stamp;
    }
    platform::Status SeekToBegin() override {
        if (m_closed) return Closed();
        m_position = 0;
        return platform::Status();
    }
    tessivon::Result<std::size_t> Read(void* buffer, std::size_t count) override {
        if (m_closed) return Closed();
        // Gives what is left when more is asked for: with 10 bytes and the position at 8, a
        // request for 5 gives 2. The next one gives 0 and still succeeds, which is how the end
        // shows.
        const std::size_t got = std::min(count, m_bytes.size() - m_position);
        if (got > 0) std::memcpy(buffer, m_bytes.data() + m_position, got);
        m_position += got;
        return got;
    }
    platform::Status Close() override {
        if (m_closed) return Closed();
        m_closed = true;
        return platform::Status();
    }

private:
    static platform::Error Closed() {
        return platform::Error(platform::ErrorKind::kFailed, "the file is closed");
    }

    std::string m_bytes;
    std::size_t m_position = 0;
    bool m_closed = false;
};

// Opening empties the file at once, even if nothing is written afterwards. Each Write shows in the
// stored file straight away, so Flush has nothing to do but report a closed file.
class MemoryOutputFile : public platform::IOutputFile {
public:
    explicit MemoryOutputFile(std::string& target) : m_target(target) { m_target.clear(); }
    platform::Status Write(const void* data, std::size_t count) override {
        if (m_closed) return Closed();
        m_target.append(static_cast<const char*>(data), count);
        return platform::Status();
    }
    platform::Status Flush() override { return m_closed ? Closed() : platform::Status(); }
    platform::Status Close() override {
        if (m_closed) return Closed();
        m_closed = true;
        return platform::Status();
    }

private:
    static platform::Error Closed() {
        return platform::Error(platform::ErrorKind::kFailed, "the file is closed");
    }

    std::string& m_target;
    bool m_closed = false;
};

}  // namespace

// The pointer leads to the stored string itself, so it shows later writes and is valid only while
// the entry exists. An empty file gives a pointer to an empty string, not null.
const std::string* MemoryFileSystem::Content(const platform::WString& path) const {
    const auto it = m_files.find(path);
    return it == m_files.end() ? nullptr : &it->second;
}

void MemoryFileSystem::Clear() {
    m_files.clear();
    m_folders.clear();
}

namespace {
platform::Error AFolderIsThere() {
    return platform::Error(platform::ErrorKind::kRefused, "a folder is there");
}
}  // namespace

platform::InputFileResult MemoryFileSystem::OpenRead(const platform::WString& path,
                                                     platform::ShareMode) {
    const auto it = m_files.find(path);
    if (it != m_files.end()) {
        return std::unique_ptr<platform::IInputFile>(std::make_unique<MemoryInputFile>(it->second));
    }
    if (m_folders.count(path)) return AFolderIsThere();
    return platform::Error(platform::ErrorKind::kGone, "No such file or directory");
}

platform::OutputFileResult MemoryFileSystem::CreateForWrite(const platform::WString& path) {
    // Checked before the map is touched, because m_files[path] creates a missing entry and would
    // leave a file at the folder's path.
    if (m_folders.count(path)) return AFolderIsThere();
    return std::unique_ptr<platform::IOutputFile>(
        std::make_unique<MemoryOutputFile>(m_files[path]));
}

platform::InputFileResult MemoryFileSystem::OpenReadNoFollow(const platform::WString& path,
                                                             platform::ShareMode share) {
    // There are no links in this store, so nothing could be followed and a plain open does the
    // same.
    return OpenRead(path, share);
}

platform::Status MemoryFileSystem::ReplaceWhole(const platform::WString& path, const void* data,
                                                std::size_t count) {
    if (m_folders.count(path)) return AFolderIsThere();
    m_files[path].assign(static_cast<const char*>(data), count);
    return platform::Status();
}

platform::Status MemoryFileSystem::AppendWhole(const platform::WString& path, const void* data,
                                               std::size_t count) {
    if (m_folders.count(path)) return AFolderIsThere();
    std::string& text = m_files[path];
    // Ends an unfinished last line first, so that the new text does not run into it: "ab" and then
    // "c\n" gives "ab\nc\n". An empty or new file gets no leading line feed.
    if (!text.empty() && text.back() != '\n') text += '\n';
    text.append(static_cast<const char*>(data), count);
    return platform::Status();
}

platform::Status MemoryFileSystem::Delete(const platform::WString& path) {
    if (m_files.erase(path) > 0) return platform::Status();
    if (m_folders.count(path)) return platform::Error(platform::ErrorKind::kRefused, "a folder");
    return platform::Error(platform::ErrorKind::kGone, "nothing is there");
}

tessivon::Result<std::vector<platform::WString>> MemoryFileSystem::ListFiles(
    const platform::WString& folder) {
    // The backslash belongs to the prefix, so that listing "C:\App" does not take in
    // "C:\Apple\x.txt".
    const platform::WString prefix = folder + u"\\";
    std::vector<platform::WString> names;
    for (const auto& file : m_files) {
        if (file.first.compare(0, prefix.size(), prefix) != 0) continue;
        const platform::WString name = file.first.substr(prefix.size());
        // A further backslash means the file lies in a subfolder: for "C:\App", "C:\App\a.txt" is
        // listed as "a.txt" and "C:\App\sub\b.txt" is left out.
        if (name.find(u'\\') == platform::WString::npos) names.push_back(name);
    }
    // A folder counts as there if it was noted as one or directly holds a file. A noted folder
    // without files gives an empty list, not an error.
    if (names.empty() && m_folders.count(folder) == 0) {
        return platform::Error(platform::ErrorKind::kGone, "no folder is there");
    }
    return names;
}

platform::Status MemoryFileSystem::CheckReadable(const platform::WString& path) {
    if (m_files.count(path)) return platform::Status();
    if (m_folders.count(path)) return platform::Error(platform::ErrorKind::kRefused, "a folder");
    return platform::Error(platform::ErrorKind::kGone, "nothing is there");
}

platform::Status MemoryFileSystem::ProbeWritable(const platform::WString& folder) {
    // Only a file at that path is an obstacle; a folder that was never noted passes too.
    if (m_files.count(folder)) return platform::Error(platform::ErrorKind::kFailed, "a file");
    return platform::Status();
}

}  // namespace fuzzing
