// The program's files over the C library's streams and std::filesystem.
#pragma once

#include <filesystem>

#include "platform/files.h"

namespace platform::portable {

class StdFileSystem : public IFileSystem {
public:
    // With `translateBackslashes` (systems that separate with "/") every "\"
    // of a path becomes "/" before the path is used.
    explicit StdFileSystem(bool translateBackslashes);

    // OpenRead ignores `share`: the streams have no mandatory locking, so a
    // file in use by another program still opens.
    std::unique_ptr<IInputFile> OpenRead(const WString& path, ShareMode share) override;
    std::unique_ptr<IOutputFile> CreateForWrite(const WString& path) override;
    bool Delete(const WString& path) override;

    // The native path a program path stands for.
    std::filesystem::path NativePath(const WString& path) const;

private:
    bool m_bTranslateBackslashes;
};

}  // namespace platform::portable
