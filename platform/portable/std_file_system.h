// The program's files over POSIX descriptors, the C library's streams and
// std::filesystem.
#pragma once

#include <filesystem>
#include <functional>

#include "platform/files.h"

namespace platform::portable {

// A Windows path buffer: 260 characters with the terminator.
inline constexpr std::size_t kWindowsPathChars = 260;

// Opens the file at `native` (a native path, taken as it stands) for writing
// from its start: creates it, or empties it when a regular file is there.
// A link in its last place is not followed and a FIFO or device is not
// waited on: anything but a regular file gives nullptr, as does a file that
// cannot be created.
std::unique_ptr<IOutputFile> OpenRegularForWrite(const std::filesystem::path& native);

class StdFileSystem : public IFileSystem {
public:
    // Called with the native path right before a file is opened for reading,
    // after every check made on the path itself. Lets a test change what lies
    // at the path at the worst moment (a file swapped for a FIFO).
    using BeforeOpen = std::function<void(const std::filesystem::path&)>;

    // With `translateBackslashes` (systems that separate with "/") every "\"
    // of a path becomes "/" before the path is used.
    explicit StdFileSystem(bool translateBackslashes, BeforeOpen beforeOpen = {});

    // OpenRead ignores `share`: there is no mandatory locking, so a file in
    // use by another program still opens. On Windows this class only serves
    // tests (the program uses the Win32 file system there), and it looks at
    // the path before opening it.
    InputFileResult OpenRead(const WString& path, ShareMode share) override;
    InputFileResult OpenReadNoFollow(const WString& path, ShareMode share) override;
    OutputFileResult CreateForWrite(const WString& path) override;
    OutputFileResult CreateNew(const WString& path) override;
    Status ReplaceWhole(const WString& path, const void* data, std::size_t count) override;
    Status AppendWhole(const WString& path, const void* data, std::size_t count) override;
    Status Delete(const WString& path) override;
    tessivon::Result<std::vector<WString>> ListFiles(const WString& folder) override;
    Status ProbeWritable(const WString& folder) override;
    Status CheckReadable(const WString& path) override;
    const char16_t* WriteRightsFix() const override;
    // The Windows limit on Windows, PATH_MAX and NAME_MAX elsewhere.
    bool PathFits(const WString& path) const override;
    WString ShownPath(const WString& path) const override;

    // The native path a program path stands for.
    std::filesystem::path NativePath(const WString& path) const;

private:
    InputFileResult Open(const WString& path, bool followLinks);

    bool m_translateBackslashes;
    BeforeOpen m_beforeOpen;
};

}  // namespace platform::portable
