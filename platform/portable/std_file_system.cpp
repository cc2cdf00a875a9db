#include "platform/portable/std_file_system.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <system_error>

#include "platform/portable/utf.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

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

// The kind an errno value stands for, as the file layer reports it.
ErrorKind KindOfErrno(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
        case ENXIO:
        case ENODEV:
            return ErrorKind::kGone;
        case EACCES:
        case EPERM:
            return ErrorKind::kDenied;
        default:
            return ErrorKind::kFailed;
    }
}

bool Denied(const std::error_code& error) {
    return error == std::errc::permission_denied || error == std::errc::operation_not_permitted;
}

Error Describe(const char* what, int error) {
    std::string cause = what;
    if (error != 0) {
        cause += ": ";
        cause += std::strerror(error);
    }
    return Error(KindOfErrno(error), cause);
}

class StdInputFile : public IInputFile {
public:
    explicit StdInputFile(std::FILE* file) : m_file(file) {}
    ~StdInputFile() override {
        if (m_file != nullptr) {
            std::fclose(m_file);
        }
    }

    Result<std::uint64_t> Length() override {
        if (m_file == nullptr) return Closed();
        const FilePosition position = Tell(m_file);
        if (position < 0 || SeekTo(m_file, 0, SEEK_END) != 0) {
            return Describe("cannot determine the file length", errno);
        }
        const FilePosition end = Tell(m_file);
        const int endError = errno;
        if (SeekTo(m_file, position, SEEK_SET) != 0 || end < 0) {
            return Describe("cannot determine the file length", endError);
        }
        return static_cast<std::uint64_t>(end);
    }

    Result<FileStamp> Stamp() override {
        if (m_file == nullptr) return Closed();
        FileStamp stamp;
#if defined(_WIN32)
        struct _stat64 status {};
        if (_fstat64(_fileno(m_file), &status) != 0) {
            return Describe("cannot read the file's times", errno);
        }
        stamp.modified = static_cast<std::uint64_t>(status.st_mtime);
        // Here st_ctime is the creation time, which a rewrite keeps; the
        // Win32 back end reads the change time.
#else
        struct stat status {};
        if (::fstat(fileno(m_file), &status) != 0) {
            return Describe("cannot read the file's times", errno);
        }
        constexpr std::uint64_t kNanoseconds = 1000000000u;
        stamp.modified = static_cast<std::uint64_t>(status.st_mtim.tv_sec) * kNanoseconds +
                         static_cast<std::uint64_t>(status.st_mtim.tv_nsec);
        stamp.changed = static_cast<std::uint64_t>(status.st_ctim.tv_sec) * kNanoseconds +
                        static_cast<std::uint64_t>(status.st_ctim.tv_nsec);
        stamp.fileNumber = static_cast<std::uint64_t>(status.st_ino);
        stamp.device = static_cast<std::uint64_t>(status.st_dev);
#endif
        stamp.length = static_cast<std::uint64_t>(status.st_size);
        return stamp;
    }

    Status SeekToBegin() override {
        if (m_file == nullptr) return Closed();
        if (std::fseek(m_file, 0, SEEK_SET) != 0) {
            return Describe("cannot seek to the start of the file", errno);
        }
        return Status();
    }

    Result<std::size_t> Read(void* buffer, std::size_t count) override {
        if (m_file == nullptr) return Closed();
        if (count == 0) {
            return std::size_t{0};
        }
        errno = 0;
        const std::size_t got = std::fread(buffer, 1, count, m_file);
        if (got < count && std::ferror(m_file)) {
            const int error = errno;
            std::clearerr(m_file);
            return Describe("read error", error);
        }
        return got;
    }

    Status Close() override {
        if (m_file == nullptr) return Closed();
        std::FILE* file = m_file;
        m_file = nullptr;
        if (std::fclose(file) != 0) {
            return Describe("cannot close the file", errno);
        }
        return Status();
    }

private:
    static Error Closed() { return Error(ErrorKind::kFailed, "the file is closed"); }

    std::FILE* m_file;
};

class StdOutputFile : public IOutputFile {
public:
    explicit StdOutputFile(std::FILE* file) : m_file(file) {}
    // Closed without reporting anything, as the interface says.
    ~StdOutputFile() override {
        if (m_file != nullptr) static_cast<void>(Close());
    }

    Status Write(const void* data, std::size_t count) override {
        if (m_file == nullptr) return Closed();
        errno = 0;
        if (std::fwrite(data, 1, count, m_file) != count || std::ferror(m_file)) {
            if (m_firstError == 0) m_firstError = errno != 0 ? errno : EIO;
            return Describe("cannot write the file", errno);
        }
        return Status();
    }

    Status Flush() override {
        if (m_file == nullptr) return Closed();
        if (std::fflush(m_file) != 0) {
            if (m_firstError == 0) m_firstError = errno != 0 ? errno : EIO;
            return Describe("cannot write the file", errno);
        }
        return Status();
    }

    Status Close() override {
        if (m_file == nullptr) return Closed();
        // fclose flushes what is still buffered; a stream that failed earlier
        // must not be reported as closed cleanly.
        const bool hadError = std::ferror(m_file) != 0;
        const int closed = std::fclose(m_file);
        const int closeError = errno;
        m_file = nullptr;
        if (closed != 0) return Describe("cannot close the file", closeError);
        if (hadError) return Describe("cannot write the file", m_firstError);
        return Status();
    }

private:
    static Error Closed() { return Error(ErrorKind::kFailed, "the file is closed"); }

    std::FILE* m_file;
    int m_firstError = 0;  // the reason of the first failed write, for Close
};

// A fresh name for a temporary file beside the one it will replace: twelve
// characters, as long as "FWoutput.txt", so the temporary path fits wherever
// the result file's path fits. Random, so that nobody can occupy it ahead.
std::string TemporaryName(std::random_device& random) {
    constexpr char kHex[] = "0123456789abcdef";
    const std::uint32_t value = static_cast<std::uint32_t>(random());
    std::string name = "~";
    for (int shift = 24; shift >= 0; shift -= 4) name += kHex[(value >> shift) & 0xF];
    return name + ".tmp";
}

// Fresh names are tried a few times when one is taken; more failures mean
// someone fills the folder on purpose.
constexpr int kTemporaryNameAttempts = 16;

#if defined(_WIN32)
bool WriteAll(int descriptor, const void* data, std::size_t count) {
    const auto* bytes = static_cast<const char*>(data);
    errno = 0;
    while (count > 0) {
        const unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(count, 1u << 30));
        const int put = _write(descriptor, bytes, chunk);
        if (put <= 0) return false;
        bytes += put;
        count -= static_cast<std::size_t>(put);
    }
    return true;
}
#else
int RetryOpen(const char* path, int flags) {
    int descriptor;
    do {
        descriptor = ::open(path, flags);
    } while (descriptor < 0 && errno == EINTR);
    return descriptor;
}

// False with errno saying why (ENOSPC for a write that took nothing).
bool WriteAll(int descriptor, const void* data, std::size_t count) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (count > 0) {
        const ssize_t put = ::write(descriptor, bytes, count);
        if (put < 0 && errno == EINTR) continue;
        if (put == 0) errno = ENOSPC;
        if (put <= 0) return false;
        bytes += put;
        count -= static_cast<std::size_t>(put);
    }
    return true;
}
#endif

}  // namespace

StdFileSystem::StdFileSystem(bool translateBackslashes, BeforeOpen beforeOpen)
    : m_translateBackslashes(translateBackslashes), m_beforeOpen(std::move(beforeOpen)) {}

std::filesystem::path StdFileSystem::NativePath(const WString& path) const {
    WString text = path;
    if (m_translateBackslashes) {
        for (char16_t& c : text) {
            if (c == u'\\') {
                c = u'/';
            }
        }
    }
    return std::filesystem::u8path(WideToUtf8(text));
}

InputFileResult StdFileSystem::OpenRead(const WString& path, ShareMode) { return Open(path, true); }

InputFileResult StdFileSystem::OpenReadNoFollow(const WString& path, ShareMode) {
    return Open(path, false);
}

namespace {
Error FileOpenFailure(int cause) {
    const ErrorKind kind = cause == ENOENT                       ? ErrorKind::kGone
                           : cause == EACCES || cause == EPERM   ? ErrorKind::kDenied
                           : cause == EISDIR || cause == ENOTDIR ? ErrorKind::kRefused
                                                                 : ErrorKind::kFailed;
    return Error(kind, std::generic_category().message(cause));
}

// A path that does not open because nothing is at its end may still hold a
// link that leads nowhere: that is there, and not "absent".
Error MissingOrDangling(const std::filesystem::path& native) {
    std::error_code error;
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(native, error))) {
        return Error(ErrorKind::kFailed, "a link to something that is not there");
    }
    return FileOpenFailure(ENOENT);
}

Error NotARegularFile() { return Error(ErrorKind::kRefused, "not a regular file"); }
Error LinkRefused() { return Error(ErrorKind::kRefused, "a link, which is not followed here"); }
}  // namespace

#if !defined(_WIN32)
namespace {
// A descriptor opened without waiting, judged by what it opened: a regular
// file becomes a blocking stream (emptied first when asked), anything else
// (a FIFO, a device) is closed, as is the descriptor when a step fails.
Result<std::FILE*> AdoptRegularFile(int descriptor, const char* mode, bool empty) {
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) {
        const int cause = errno;
        ::close(descriptor);
        return FileOpenFailure(cause);
    }
    if (!S_ISREG(status.st_mode)) {
        ::close(descriptor);
        return NotARegularFile();
    }
    const int flags = ::fcntl(descriptor, F_GETFL);
    std::FILE* file = nullptr;
    if (flags >= 0 && ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) == 0 &&
        (!empty || ::ftruncate(descriptor, 0) == 0)) {
        file = ::fdopen(descriptor, mode);
    }
    if (file == nullptr) {
        const int cause = errno;
        ::close(descriptor);
        return FileOpenFailure(cause);
    }
    return file;
}
}  // namespace
#endif

#if defined(_WIN32)
InputFileResult StdFileSystem::Open(const WString& path, bool followLinks) {
    const std::filesystem::path native = NativePath(path);
    if (native.empty()) return FileOpenFailure(ENOENT);
    std::error_code error;
    const auto status = std::filesystem::status(native, error);
    if (!std::filesystem::exists(status)) return MissingOrDangling(native);
    if (!std::filesystem::is_regular_file(status)) return NotARegularFile();
    if (!followLinks &&
        std::filesystem::is_symlink(std::filesystem::symlink_status(native, error))) {
        return LinkRefused();
    }
    if (m_beforeOpen) m_beforeOpen(native);
    std::FILE* file = _wfopen(native.c_str(), L"rb");
    if (file == nullptr) return FileOpenFailure(errno);
    return std::unique_ptr<IInputFile>(std::make_unique<StdInputFile>(file));
}
#else
InputFileResult StdFileSystem::Open(const WString& path, bool followLinks) {
    const std::filesystem::path native = NativePath(path);
    if (native.empty()) return FileOpenFailure(ENOENT);
    if (m_beforeOpen) m_beforeOpen(native);
    // Whatever is at the path is opened without waiting (a FIFO without a
    // writer or a device would block a plain open for ever) and judged by
    // the opened descriptor: a look at the path first could be answered by
    // one file and the open by another.
    const int descriptor = RetryOpen(
        native.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW));
    if (descriptor < 0) {
        const int cause = errno;
        if (cause == ENOENT) return MissingOrDangling(native);
        if (cause == ELOOP && !followLinks) return LinkRefused();
        return FileOpenFailure(cause);
    }
    Result<std::FILE*> file = AdoptRegularFile(descriptor, "rb", /*empty=*/false);
    if (!file) return file.GetError();
    return std::unique_ptr<IInputFile>(std::make_unique<StdInputFile>(file.Value()));
}
#endif

#if defined(_WIN32)
std::unique_ptr<IOutputFile> OpenRegularForWrite(const std::filesystem::path& native) {
    std::error_code error;
    const auto status = std::filesystem::symlink_status(native, error);
    if (native.empty() || std::filesystem::is_symlink(status) ||
        (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))) {
        return nullptr;
    }
    std::FILE* file = _wfopen(native.c_str(), L"wb");
    if (file == nullptr) return nullptr;
    return std::make_unique<StdOutputFile>(file);
}
#else
std::unique_ptr<IOutputFile> OpenRegularForWrite(const std::filesystem::path& native) {
    if (native.empty()) return nullptr;
    // Opened without waiting and without following a link, then judged by
    // the descriptor; emptied only once it is known to be a regular file.
    int descriptor;
    do {
        descriptor =
            ::open(native.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) return nullptr;
    Result<std::FILE*> file = AdoptRegularFile(descriptor, "wb", /*empty=*/true);
    if (!file) return nullptr;
    return std::make_unique<StdOutputFile>(file.Value());
}
#endif

OutputFileResult StdFileSystem::CreateForWrite(const WString& path) {
    const std::filesystem::path native = NativePath(path);
    if (native.empty()) return FileOpenFailure(ENOENT);
#if defined(_WIN32)
    std::FILE* file = _wfopen(native.c_str(), L"wb");
#else
    std::FILE* file = std::fopen(native.c_str(), "wb");
#endif
    if (file == nullptr) return FileOpenFailure(errno);
    return std::unique_ptr<IOutputFile>(std::make_unique<StdOutputFile>(file));
}

OutputFileResult StdFileSystem::CreateNew(const WString& path) {
    const std::filesystem::path native = NativePath(path);
    if (native.empty()) return Error(ErrorKind::kFailed, "the name cannot be taken here");
#if defined(_WIN32)
    // O_EXCL refuses whatever is there, a link included.
    const int descriptor =
        _wopen(native.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
    // O_EXCL refuses a link too, even one that leads nowhere; O_NOFOLLOW
    // says so once more.
    const int descriptor =
        open(native.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
#endif
    if (descriptor < 0) {
        const int error = errno;
        switch (error) {
            case EEXIST:
#if defined(ELOOP)
            case ELOOP:
#endif
                return Error(ErrorKind::kRefused, "something is already there");
            case EACCES:
            case EPERM:
            case EROFS:
                return Error(ErrorKind::kDenied, std::strerror(error));
            case ENOENT:
            case ENOTDIR:
                return Error(ErrorKind::kGone, "no such folder");
            default:
                return Error(ErrorKind::kFailed, std::strerror(error));
        }
    }
#if defined(_WIN32)
    std::FILE* file = _fdopen(descriptor, "wb");
#else
    std::FILE* file = fdopen(descriptor, "wb");
#endif
    if (file == nullptr) {
        const int error = errno;
#if defined(_WIN32)
        _close(descriptor);
#else
        close(descriptor);
#endif
        return Error(ErrorKind::kFailed, std::strerror(error));
    }
    return std::unique_ptr<IOutputFile>(std::make_unique<StdOutputFile>(file));
}

#if defined(_WIN32)
Status StdFileSystem::ReplaceWhole(const WString& path, const void* data, std::size_t count) {
    const std::filesystem::path native = NativePath(path);
    if (native.empty() || !native.has_filename()) return FileOpenFailure(ENOENT);
    std::random_device random;
    std::filesystem::path temporary;
    int descriptor = -1;
    for (int attempt = 0; attempt < kTemporaryNameAttempts && descriptor < 0; ++attempt) {
        temporary = native.parent_path() / TemporaryName(random);
        descriptor = _wopen(temporary.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY,
                            _S_IREAD | _S_IWRITE);
        if (descriptor < 0 && errno != EEXIST) break;
    }
    if (descriptor < 0) return Describe("cannot create a file beside it", errno);
    bool written = WriteAll(descriptor, data, count);
    written = written && _commit(descriptor) == 0;
    const int writeError = errno;
    const bool closed = _close(descriptor) == 0;
    std::error_code error;
    if (written && closed) {
        std::filesystem::rename(temporary, native, error);
        if (!error) return Status();
    }
    _wunlink(temporary.c_str());
    if (!written) return Describe("cannot write the file", writeError);
    if (!closed) return Describe("cannot close the file", errno);
    return Error(Denied(error) ? ErrorKind::kDenied : ErrorKind::kFailed,
                 "cannot put the file in place: " + error.message());
}
#else
Status StdFileSystem::ReplaceWhole(const WString& path, const void* data, std::size_t count) {
    const std::filesystem::path native = NativePath(path);
    if (native.empty() || !native.has_filename()) return FileOpenFailure(ENOENT);
    // Every step works relative to the one folder opened here, so the
    // temporary file and the rename stay in the same place whatever happens
    // to the path meanwhile.
    const std::filesystem::path parent = native.parent_path();
    const int folder =
        RetryOpen(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return Describe("cannot open the folder", errno);
    std::random_device random;
    std::string temporary;
    int descriptor = -1;
    for (int attempt = 0; attempt < kTemporaryNameAttempts && descriptor < 0; ++attempt) {
        temporary = TemporaryName(random);
        // O_EXCL with O_CREAT never follows a link, O_NOFOLLOW says so twice.
        do {
            descriptor = ::openat(folder, temporary.c_str(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        } while (descriptor < 0 && errno == EINTR);
        if (descriptor < 0 && errno != EEXIST) break;
    }
    if (descriptor < 0) {
        const int cause = errno;
        ::close(folder);
        return Describe("cannot create a file beside it", cause);
    }
    std::optional<Error> failure;
    if (!WriteAll(descriptor, data, count) || ::fsync(descriptor) != 0) {
        failure = Describe("cannot write the file", errno);
    }
    if (::close(descriptor) != 0 && !failure) failure = Describe("cannot close the file", errno);
    if (!failure && ::renameat(folder, temporary.c_str(), folder, native.filename().c_str()) != 0) {
        failure = Describe("cannot put the file in place", errno);
    }
    const bool renamed = !failure;
    if (renamed) {
        // The rename itself is done; making it survive a power loss is all
        // this adds, and its failure changes nothing the caller could act on.
        ::fsync(folder);
    } else {
        ::unlinkat(folder, temporary.c_str(), 0);
    }
    ::close(folder);
    if (failure) return *failure;
    return Status();
}
#endif

#if defined(_WIN32)
// Unlocked: on Windows the program appends through the Win32 file system,
// which locks; this one serves tests of a single writer.
Status StdFileSystem::AppendWhole(const WString& path, const void* data, std::size_t count) {
    const std::filesystem::path native = NativePath(path);
    if (native.empty() || !native.has_filename()) return FileOpenFailure(ENOENT);
    const int descriptor =
        _wopen(native.c_str(), _O_RDWR | _O_APPEND | _O_CREAT | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (descriptor < 0) return FileOpenFailure(errno);
    const long long size = _lseeki64(descriptor, 0, SEEK_END);
    char last = '\n';
    bool written = size >= 0 && (size == 0 || (_lseeki64(descriptor, size - 1, SEEK_SET) >= 0 &&
                                               _read(descriptor, &last, 1) == 1));
    if (written && last != '\n') written = WriteAll(descriptor, "\n", 1);
    written = written && WriteAll(descriptor, data, count) && _commit(descriptor) == 0;
    const int writeError = errno;
    if (_close(descriptor) != 0 && written) return Describe("cannot close the file", errno);
    if (!written) return Describe("cannot append to the file", writeError);
    return Status();
}
#else
namespace {

// Whether the file at `descriptor`, `size` bytes long, ends in a line end
// (an empty file counts as ended).
bool EndsInLineEnd(int descriptor, off_t size, bool& ended) {
    if (size == 0) {
        ended = true;
        return true;
    }
    char last = 0;
    ssize_t got;
    do {
        got = ::pread(descriptor, &last, 1, size - 1);
    } while (got < 0 && errno == EINTR);
    ended = last == '\n';
    return got == 1;
}

}  // namespace

Status StdFileSystem::AppendWhole(const WString& path, const void* data, std::size_t count) {
    const std::filesystem::path native = NativePath(path);
    if (native.empty() || !native.has_filename()) return FileOpenFailure(ENOENT);
    // Not through a link, and never held up by a FIFO planted in the file's
    // place (a FIFO without a reader refuses a non-blocking writer). Whether
    // this append made the file decides what a failed append leaves. Read
    // too: the last byte tells whether a cut line must be ended first.
    constexpr int kFlags = O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    // The data folder may be shared by a group (set-group-id, users with
    // umask 002): the group then appends too, as it replaces the result
    // file. Others neither write nor read: whoever can open the file can
    // also lock it.
    constexpr mode_t kMode = 0660;
    bool created = false;
    int descriptor = -1;
    for (int attempt = 0; attempt < 2 && descriptor < 0; ++attempt) {
        do {
            descriptor = ::open(native.c_str(), kFlags | O_CREAT | O_EXCL, kMode);
        } while (descriptor < 0 && errno == EINTR);
        created = descriptor >= 0;
        if (descriptor < 0 && errno == EEXIST) {
            do {
                descriptor = ::open(native.c_str(), kFlags);
            } while (descriptor < 0 && errno == EINTR);
            if (descriptor < 0 && errno != ENOENT) break;  // gone meanwhile: try again
        }
    }
    if (descriptor < 0) {
        const int cause = errno;
        if (cause == ELOOP) return LinkRefused();
        return FileOpenFailure(cause);
    }
    struct stat status;
    // A second name (a hard link someone made in the folder) would let the
    // append land in a file of their choosing.
    if (::fstat(descriptor, &status) != 0) {
        const int cause = errno;
        ::close(descriptor);
        return FileOpenFailure(cause);
    }
    if (!S_ISREG(status.st_mode) || status.st_nlink != 1) {
        ::close(descriptor);
        return S_ISREG(status.st_mode) ? Error(ErrorKind::kRefused, "the file has another name")
                                       : NotARegularFile();
    }
    // A history made readable by all (as earlier versions made it) is taken
    // back from others by its owner.
    if ((status.st_mode & S_IRWXO) != 0 && status.st_uid == ::geteuid()) {
        ::fchmod(descriptor, status.st_mode & 07770);
    }
    // A file made in a folder shared through its set-group-id bit took the
    // folder's group, not the user's: the group's members append to it next,
    // whatever this user's umask withheld (022 leaves them unable to). A
    // file of the user's own group keeps what the umask gave it.
    if (created && status.st_gid != ::getegid() && (status.st_mode & S_IWGRP) == 0) {
        ::fchmod(descriptor, (status.st_mode & 07770) | S_IRGRP | S_IWGRP);
    }
    // Appenders of other processes wait for each other: every one of them
    // takes the lock, and O_APPEND puts each piece at the end as it is then.
    // A lock held by another is not waited for here: it may be held for ever.
    int locked;
    do {
        locked = ::flock(descriptor, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        const int cause = errno;
        ::close(descriptor);
        if (cause == EWOULDBLOCK) {
            return Error(ErrorKind::kBusy, "another program holds the file's lock");
        }
        return Describe("cannot lock the file", cause);
    }
    struct stat before;
    if (::fstat(descriptor, &before) != 0) {
        const int cause = errno;
        ::close(descriptor);
        return FileOpenFailure(cause);
    }
    bool ended = true;
    const bool written = EndsInLineEnd(descriptor, before.st_size, ended) &&
                         (ended || WriteAll(descriptor, "\n", 1)) &&
                         WriteAll(descriptor, data, count) && ::fsync(descriptor) == 0;
    const int writeError = errno;
    if (!written) {
        // A piece cut short (a full disk) is taken back, so readers never
        // meet it; a file this append made goes again.
        if (::ftruncate(descriptor, before.st_size) == 0 && created && before.st_size == 0) {
            struct stat now;
            if (::lstat(native.c_str(), &now) == 0 && now.st_ino == status.st_ino &&
                now.st_dev == status.st_dev) {
                ::unlink(native.c_str());
            }
        }
    }
    // Closing lets go of the lock.
    const bool closed = ::close(descriptor) == 0;
    if (!written) return Describe("cannot append to the file", writeError);
    if (!closed) return Describe("cannot close the file", errno);
    return Status();
}
#endif

Status StdFileSystem::Delete(const WString& path) {
    const std::filesystem::path native = NativePath(path);
    std::error_code error;
    const auto status = std::filesystem::symlink_status(native, error);
    if (error || !std::filesystem::exists(status)) {
        return Error(ErrorKind::kGone, "nothing is there");
    }
    if (std::filesystem::is_directory(status)) {
        return Error(ErrorKind::kRefused, "a folder is there");
    }
    if (std::filesystem::remove(native, error) && !error) return Status();
    if (!error) return Error(ErrorKind::kGone, "nothing is there");
    const bool denied = error == std::errc::permission_denied ||
                        error == std::errc::operation_not_permitted ||
                        error == std::errc::read_only_file_system;
    return Error(denied ? ErrorKind::kDenied : ErrorKind::kFailed, error.message());
}

namespace {

// Why `native` is not a folder that can be listed, when it is not. Only a
// path with nothing at all at it is kGone: a link that leads nowhere, a file
// in a folder's place or a folder this user may not look into is something
// that is there and cannot be used.
std::optional<Error> NotAListableFolder(const std::filesystem::path& native) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(native, error);
    if (std::filesystem::is_directory(status)) return std::nullopt;
    if (error && error != std::errc::no_such_file_or_directory) {
        if (error == std::errc::not_a_directory) return Error(ErrorKind::kRefused, error.message());
        return Error(Denied(error) ? ErrorKind::kDenied : ErrorKind::kFailed, error.message());
    }
    if (std::filesystem::exists(status)) return Error(ErrorKind::kRefused, "not a folder");
    std::error_code linkError;
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(native, linkError))) {
        return Error(ErrorKind::kFailed, "a link to something that is not there");
    }
    return Error(ErrorKind::kGone, "no folder is there");
}
}  // namespace

tessivon::Result<std::vector<WString>> StdFileSystem::ListFiles(const WString& folder) {
    const std::filesystem::path native = NativePath(folder);
    if (std::optional<Error> why = NotAListableFolder(native)) return *why;
    std::vector<WString> names;
    std::error_code error;
    std::filesystem::directory_iterator entries(native, error);
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        // Only a folder itself is left out: a link (even one that leads
        // nowhere) or a FIFO is listed, and the caller that opens it judges
        // what it is, so nothing there is quietly taken for absent.
        std::error_code kindError;
        if (entries->symlink_status(kindError).type() == std::filesystem::file_type::directory &&
            !kindError) {
            continue;
        }
        names.push_back(Utf8ToWide(entries->path().filename().u8string()));
    }
    if (error)
        return Error(Denied(error) ? ErrorKind::kDenied : ErrorKind::kFailed, error.message());
    return names;
}

// The same open as OpenRead, closed again at once: what it says is what
// the open would say.
Status StdFileSystem::CheckReadable(const WString& path) { return Open(path, true).ToStatus(); }

#if defined(_WIN32)
Status StdFileSystem::ProbeWritable(const WString& folder) {
    const std::filesystem::path native = NativePath(folder);
    std::error_code error;
    const auto status = std::filesystem::status(native, error);
    if (!std::filesystem::exists(status)) {
        return Error(ErrorKind::kGone, std::generic_category().message(ENOENT));
    }
    if (!std::filesystem::is_directory(status)) {
        return Error(ErrorKind::kGone, std::generic_category().message(ENOTDIR));
    }
    std::random_device random;
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
        const std::filesystem::path temporary = native / TemporaryName(random);
        const int descriptor = _wopen(temporary.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY,
                                      _S_IREAD | _S_IWRITE);
        if (descriptor < 0) {
            if (errno == EEXIST) continue;
            const int cause = errno;
            const ErrorKind kind = cause == ENOENT                     ? ErrorKind::kGone
                                   : cause == EACCES || cause == EPERM ? ErrorKind::kDenied
                                                                       : ErrorKind::kFailed;
            return Error(kind, std::generic_category().message(cause));
        }
        _close(descriptor);
        if (_wunlink(temporary.c_str()) != 0) {
            return Error(ErrorKind::kDenied, std::generic_category().message(errno));
        }
        return Status();
    }
    return Error(ErrorKind::kFailed, "no free temporary name");
}

const char16_t* StdFileSystem::WriteRightsFix() const { return IFileSystem::WriteRightsFix(); }
#else
Status StdFileSystem::ProbeWritable(const WString& folder) {
    const std::filesystem::path native = NativePath(folder);
    const auto failure = [](int cause) {
        const ErrorKind kind = cause == ENOENT || cause == ENOTDIR ? ErrorKind::kGone
                               : cause == EACCES || cause == EPERM || cause == EROFS
                                   ? ErrorKind::kDenied
                                   : ErrorKind::kFailed;
        return Error(kind, std::generic_category().message(cause));
    };
    // Both steps relative to the one folder opened here, as ReplaceWhole
    // works, so the file removed is the one made.
    const int directory =
        RetryOpen(native.empty() ? "." : native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) return failure(errno);
    std::random_device random;
    Status result = Error(ErrorKind::kFailed, "no free temporary name");
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
        const std::string temporary = TemporaryName(random);
        int descriptor;
        do {
            descriptor = ::openat(directory, temporary.c_str(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        } while (descriptor < 0 && errno == EINTR);
        if (descriptor < 0) {
            if (errno == EEXIST) continue;
            result = failure(errno);
            break;
        }
        ::close(descriptor);
        result = ::unlinkat(directory, temporary.c_str(), 0) == 0 ? Status() : failure(errno);
        break;
    }
    ::close(directory);
    return result;
}

const char16_t* StdFileSystem::WriteRightsFix() const {
    return u"Ask an administrator to add you to the group tessivon (sudo adduser USER tessivon), "
           u"then log in again.";
}
#endif

WString StdFileSystem::ShownPath(const WString& path) const {
    // In the system's own separators: "\" on Windows, where the path may
    // have been built with "/".
    return Utf8ToWide(NativePath(path).make_preferred().u8string());
}

bool StdFileSystem::PathFits(const WString& path) const {
#if defined(_WIN32)
    return path.size() + 1 <= kWindowsPathChars;
#else
    // The limits count bytes of the native path, the terminator with the
    // path and without it for each name.
    const std::string native = NativePath(path).string();
    if (native.size() + 1 > PATH_MAX) return false;
    std::size_t nameStart = 0;
    while (nameStart <= native.size()) {
        std::size_t nameEnd = native.find('/', nameStart);
        if (nameEnd == std::string::npos) nameEnd = native.size();
        if (nameEnd - nameStart > NAME_MAX) return false;
        nameStart = nameEnd + 1;
    }
    return true;
#endif
}

}  // namespace platform::portable
