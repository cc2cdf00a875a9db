#include "platform/portable/std_file_system.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "platform/portable/utf.h"

namespace platform::portable {

namespace {

// 64-bit positions: a firmware file of 2 GiB or more must report its true
// length (where `long` has 32 bits, ftell cannot) so that it is refused
// rather than sent cut.
#if defined(_WIN32)
using FilePosition = long long;
FilePosition Tell(std::FILE* file) { return _ftelli64(file); }
int SeekTo(std::FILE* file, FilePosition position, int origin) {
    return _fseeki64(file, position, origin);
}
#else
using FilePosition = off_t;
FilePosition Tell(std::FILE* file) { return ftello(file); }
int SeekTo(std::FILE* file, FilePosition position, int origin) {
    return fseeko(file, position, origin);
}
#endif

std::string Describe(const char* what, int error) {
    std::string cause = what;
    if (error != 0) {
        cause += ": ";
        cause += std::strerror(error);
    }
    return cause;
}

class StdInputFile : public IInputFile {
public:
    explicit StdInputFile(std::FILE* file) : m_file(file) {}
    ~StdInputFile() override {
        if (m_file != nullptr) {
            std::fclose(m_file);
        }
    }

    std::uint64_t Length() override {
        std::FILE* file = Require();
        const FilePosition position = Tell(file);
        if (position < 0 || SeekTo(file, 0, SEEK_END) != 0) {
            throw CFileException(Describe("cannot determine the file length", errno));
        }
        const FilePosition end = Tell(file);
        const int endError = errno;
        if (SeekTo(file, position, SEEK_SET) != 0 || end < 0) {
            throw CFileException(Describe("cannot determine the file length", endError));
        }
        return static_cast<std::uint64_t>(end);
    }

    void SeekToBegin() override {
        if (std::fseek(Require(), 0, SEEK_SET) != 0) {
            throw CFileException(Describe("cannot seek to the start of the file", errno));
        }
    }

    std::size_t Read(void* buffer, std::size_t count) override {
        std::FILE* file = Require();
        if (count == 0) {
            return 0;
        }
        errno = 0;
        const std::size_t got = std::fread(buffer, 1, count, file);
        if (got < count && std::ferror(file)) {
            const int error = errno;
            std::clearerr(file);
            throw CFileException(Describe("read error", error));
        }
        return got;
    }

    void Close() override {
        std::FILE* file = Require();
        m_file = nullptr;
        if (std::fclose(file) != 0) {
            throw CFileException(Describe("cannot close the file", errno));
        }
    }

private:
    std::FILE* Require() {
        if (m_file == nullptr) {
            throw CFileException("the file is closed");
        }
        return m_file;
    }

    std::FILE* m_file;
};

class StdOutputFile : public IOutputFile {
public:
    explicit StdOutputFile(std::FILE* file) : m_file(file) {}
    ~StdOutputFile() override { Close(); }

    bool Write(const void* data, std::size_t count) override {
        if (m_file == nullptr) {
            return false;
        }
        return std::fwrite(data, 1, count, m_file) == count && !std::ferror(m_file);
    }

    bool Flush() override { return m_file != nullptr && std::fflush(m_file) == 0; }

    bool Close() override {
        if (m_file == nullptr) {
            return false;
        }
        // fclose flushes what is still buffered; a stream that failed earlier
        // must not be reported as closed cleanly.
        const bool hadError = std::ferror(m_file) != 0;
        const bool closed = std::fclose(m_file) == 0;
        m_file = nullptr;
        return closed && !hadError;
    }

private:
    std::FILE* m_file;
};

}  // namespace

StdFileSystem::StdFileSystem(bool translateBackslashes)
    : m_bTranslateBackslashes(translateBackslashes) {}

std::filesystem::path StdFileSystem::NativePath(const WString& path) const {
    WString text = path;
    if (m_bTranslateBackslashes) {
        for (char16_t& c : text) {
            if (c == u'\\') {
                c = u'/';
            }
        }
    }
    return std::filesystem::u8path(WideToUtf8(text));
}

std::unique_ptr<IInputFile> StdFileSystem::OpenRead(const WString& path, ShareMode) {
    const std::filesystem::path native = NativePath(path);
    std::error_code error;
    if (native.empty() || !std::filesystem::is_regular_file(native, error)) {
        return nullptr;
    }
    std::FILE* file = std::fopen(native.string().c_str(), "rb");
    if (file == nullptr) {
        return nullptr;
    }
    return std::make_unique<StdInputFile>(file);
}

std::unique_ptr<IOutputFile> StdFileSystem::CreateForWrite(const WString& path) {
    const std::filesystem::path native = NativePath(path);
    if (native.empty()) {
        return nullptr;
    }
    std::FILE* file = std::fopen(native.string().c_str(), "wb");
    if (file == nullptr) {
        return nullptr;
    }
    return std::make_unique<StdOutputFile>(file);
}

bool StdFileSystem::Delete(const WString& path) {
    const std::filesystem::path native = NativePath(path);
    std::error_code error;
    const auto status = std::filesystem::symlink_status(native, error);
    if (error || !std::filesystem::exists(status) || std::filesystem::is_directory(status)) {
        return false;
    }
    return std::filesystem::remove(native, error) && !error;
}

}  // namespace platform::portable
