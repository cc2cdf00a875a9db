#include <windows.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>

#include "platform/win32/win32_backend.h"

namespace platform::win32 {
namespace {

// The kind a system error code of the file calls stands for.
ErrorKind KindOfFileError(DWORD code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_DEVICE_NOT_CONNECTED:
            return ErrorKind::kGone;
        case ERROR_ACCESS_DENIED:
            return ErrorKind::kDenied;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return ErrorKind::kBusy;
        default:
            return ErrorKind::kFailed;
    }
}

// The failure `code`, in the system's own words and with its number.
Error DescribeSystemError(DWORD code) {
    return Error(KindOfFileError(code), SystemErrorText(code));
}

// The failure of the call that just returned, as the file layer reports it.
Error DescribeLastError(const char* what) {
    return DescribeSystemError(GetLastError()).AddContext(what);
}

class Win32InputFile : public IInputFile {
public:
    explicit Win32InputFile(HANDLE file) : m_file(file) {}
    ~Win32InputFile() override {
        if (m_file != INVALID_HANDLE_VALUE) CloseHandle(m_file);
    }
    Win32InputFile(const Win32InputFile&) = delete;
    Win32InputFile& operator=(const Win32InputFile&) = delete;

    Result<std::uint64_t> Length() override {
        if (m_file == INVALID_HANDLE_VALUE) return Closed();
        LARGE_INTEGER size{};
        if (!GetFileSizeEx(m_file, &size))
            return DescribeLastError("cannot read the file's length");
        return static_cast<std::uint64_t>(size.QuadPart);
    }

    Result<FileStamp> Stamp() override {
        if (m_file == INVALID_HANDLE_VALUE) return Closed();
        FILE_BASIC_INFO times{};
        LARGE_INTEGER size{};
        BY_HANDLE_FILE_INFORMATION identity{};
        if (!GetFileInformationByHandleEx(m_file, FileBasicInfo, &times, sizeof times) ||
            !GetFileSizeEx(m_file, &size) || !GetFileInformationByHandle(m_file, &identity)) {
            return DescribeLastError("cannot read the file's times");
        }
        FileStamp stamp;
        stamp.length = static_cast<std::uint64_t>(size.QuadPart);
        stamp.modified = static_cast<std::uint64_t>(times.LastWriteTime.QuadPart);
        stamp.changed = static_cast<std::uint64_t>(times.ChangeTime.QuadPart);
        stamp.fileNumber =
            (static_cast<std::uint64_t>(identity.nFileIndexHigh) << 32) | identity.nFileIndexLow;
        stamp.device = identity.dwVolumeSerialNumber;
        return stamp;
    }

    Status SeekToBegin() override {
        if (m_file == INVALID_HANDLE_VALUE) return Closed();
        LARGE_INTEGER zero{};
        if (!SetFilePointerEx(m_file, zero, nullptr, FILE_BEGIN)) {
            return DescribeLastError("cannot seek to the start of the file");
        }
        return Status();
    }

    Result<std::size_t> Read(void* buffer, std::size_t count) override {
        if (m_file == INVALID_HANDLE_VALUE) return Closed();
        auto* out = static_cast<unsigned char*>(buffer);
        std::size_t total = 0;
        // ReadFile takes a DWORD count; larger requests go in pieces.
        while (total < count) {
            const DWORD want =
                static_cast<DWORD>(std::min<std::size_t>(count - total, 0x40000000u));
            DWORD got = 0;
            if (!ReadFile(m_file, out + total, want, &got, nullptr)) {
                return DescribeLastError("cannot read the file");
            }
            total += got;
            if (got < want) break;
        }
        return total;
    }

    Status Close() override {
        if (m_file == INVALID_HANDLE_VALUE) return Closed();
        HANDLE file = m_file;
        m_file = INVALID_HANDLE_VALUE;
        if (!CloseHandle(file)) return DescribeLastError("cannot close the file");
        return Status();
    }

private:
    static Error Closed() { return Error(ErrorKind::kFailed, "the file is closed"); }

    HANDLE m_file;
};

class Win32OutputFile : public IOutputFile {
public:
    explicit Win32OutputFile(HANDLE file) : m_file(file) {}
    // Closed without reporting anything, as the interface says.
    ~Win32OutputFile() override {
        if (m_file != INVALID_HANDLE_VALUE) static_cast<void>(Close());
    }
    Win32OutputFile(const Win32OutputFile&) = delete;
    Win32OutputFile& operator=(const Win32OutputFile&) = delete;

    Status Write(const void* data, std::size_t count) override {
        if (m_file == INVALID_HANDLE_VALUE) return Closed();
        const auto* in = static_cast<const unsigned char*>(data);
        while (count > 0) {
            const DWORD want = static_cast<DWORD>(std::min<std::size_t>(count, 0x40000000u));
            DWORD put = 0;
            if (!WriteFile(m_file, in, want, &put, nullptr)) {
                return Failed(DescribeLastError("cannot write the file"));
            }
            if (put == 0) return Failed(DescribeSystemError(ERROR_DISK_FULL));
            in += put;
            count -= put;
        }
        return Status();
    }

    Status Flush() override {
        if (m_file == INVALID_HANDLE_VALUE) return Closed();
        if (!FlushFileBuffers(m_file)) return Failed(DescribeLastError("cannot write the file"));
        return Status();
    }

    Status Close() override {
        if (m_file == INVALID_HANDLE_VALUE) return Closed();
        HANDLE file = m_file;
        m_file = INVALID_HANDLE_VALUE;
        if (!CloseHandle(file)) return DescribeLastError("cannot close the file");
        if (m_firstFailure) return *m_firstFailure;
        return Status();
    }

private:
    static Error Closed() { return Error(ErrorKind::kFailed, "the file is closed"); }
    // Kept for Close: a file that missed a write is not written.
    Error Failed(Error error) {
        if (!m_firstFailure) m_firstFailure = error;
        return error;
    }

    HANDLE m_file;
    std::optional<Error> m_firstFailure;
};

}  // namespace

namespace {

// Why the file at `wide` did not open for reading with `code`: a folder is
// refused as one, whatever the system said.
Error OpenFailure(const std::wstring& wide, DWORD code) {
    if (code == ERROR_ACCESS_DENIED) {
        const DWORD attributes = GetFileAttributesW(wide.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            return Error(ErrorKind::kRefused, "a folder is there");
        }
    }
    return DescribeSystemError(code);
}

InputFileResult OpenForReading(const WString& path, ShareMode share, bool followLinks) {
    const std::wstring wide = ToWide(path);
    DWORD sharing = 0;
    if (share == ShareMode::kShareAll) sharing = FILE_SHARE_READ | FILE_SHARE_WRITE;
    if (share == ShareMode::kReadersOnly) sharing = FILE_SHARE_READ;
    // Without FILE_FLAG_BACKUP_SEMANTICS a folder does not open, so only
    // regular files get through. FILE_FLAG_OPEN_REPARSE_POINT opens a link
    // itself instead of what it leads to, so that it can be refused below.
    const DWORD flags = FILE_ATTRIBUTE_NORMAL | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    HANDLE file =
        CreateFileW(wide.c_str(), GENERIC_READ, sharing, nullptr, OPEN_EXISTING, flags, nullptr);
    if (file == INVALID_HANDLE_VALUE) return OpenFailure(wide, GetLastError());
    // Judged by the opened handle: a pipe or a device is not a file.
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        return Error(ErrorKind::kRefused, "not a regular file");
    }
    if (!followLinks) {
        BY_HANDLE_FILE_INFORMATION information{};
        if (!GetFileInformationByHandle(file, &information)) {
            const Error failure = DescribeLastError("cannot read what the file is");
            CloseHandle(file);
            return failure;
        }
        if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            CloseHandle(file);
            return Error(ErrorKind::kRefused, "a link, which is not followed here");
        }
    }
    return std::unique_ptr<IInputFile>(std::make_unique<Win32InputFile>(file));
}

// Twelve characters, as long as "FWoutput.txt": the temporary path fits
// wherever the result file's path fits.
std::wstring TemporaryName(std::random_device& random) {
    constexpr wchar_t kHex[] = L"0123456789abcdef";
    const unsigned long value = static_cast<unsigned long>(random());
    std::wstring name = L"~";
    for (int shift = 24; shift >= 0; shift -= 4) name += kHex[(value >> shift) & 0xF];
    return name + L".tmp";
}

// False with GetLastError saying why.
bool WriteAll(HANDLE file, const void* data, std::size_t count) {
    const auto* in = static_cast<const unsigned char*>(data);
    while (count > 0) {
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(count, 0x40000000u));
        DWORD put = 0;
        if (!WriteFile(file, in, want, &put, nullptr)) return false;
        if (put == 0) {
            SetLastError(ERROR_DISK_FULL);
            return false;
        }
        in += put;
        count -= put;
    }
    return true;
}

}  // namespace

InputFileResult Win32FileSystem::OpenRead(const WString& path, ShareMode share) {
    return OpenForReading(path, share, true);
}

InputFileResult Win32FileSystem::OpenReadNoFollow(const WString& path, ShareMode share) {
    return OpenForReading(path, share, false);
}

Status Win32FileSystem::ReplaceWhole(const WString& path, const void* data, std::size_t count) {
    const std::wstring target = ToWide(path);
    const std::size_t slash = target.find_last_of(L"\\/");
    const std::wstring folder = slash == std::wstring::npos ? L"" : target.substr(0, slash + 1);
    if (slash + 1 == target.size()) return DescribeSystemError(ERROR_INVALID_NAME);

    // CREATE_NEW fails on anything already there, a link included.
    std::random_device random;
    std::wstring temporary;
    HANDLE file = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 16 && file == INVALID_HANDLE_VALUE; ++attempt) {
        temporary = folder + TemporaryName(random);
        file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS &&
            GetLastError() != ERROR_ALREADY_EXISTS) {
            break;
        }
    }
    if (file == INVALID_HANDLE_VALUE) return DescribeLastError("cannot create a file beside it");
    std::optional<Error> failure;
    if (!WriteAll(file, data, count) || !FlushFileBuffers(file)) {
        failure = DescribeLastError("cannot write the file");
    }
    if (!CloseHandle(file) && !failure) failure = DescribeLastError("cannot close the file");
    // The rename replaces whatever is at the target, a link as a link, and
    // a reader sees either the old file or the whole new one.
    if (!failure && MoveFileExW(temporary.c_str(), target.c_str(),
                                MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return Status();
    }
    if (!failure) failure = DescribeLastError("cannot put the file in place");
    DeleteFileW(temporary.c_str());
    return *failure;
}

Status Win32FileSystem::AppendWhole(const WString& path, const void* data, std::size_t count) {
    const std::wstring wide = ToWide(path);
    // FILE_APPEND_DATA without FILE_WRITE_DATA: every write lands at the end
    // as it is then; reading tells whether the last line was ended. The
    // reparse-point flag opens a link itself rather than its target, and a
    // link is then refused below.
    HANDLE file = CreateFileW(wide.c_str(), FILE_APPEND_DATA | FILE_READ_DATA | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return OpenFailure(wide, GetLastError());
    const bool created = GetLastError() != ERROR_ALREADY_EXISTS;
    BY_HANDLE_FILE_INFORMATION information;
    // A second name (a hard link) would let the append land in a file of
    // someone else's choosing.
    std::optional<Error> refusal;
    if (GetFileType(file) != FILE_TYPE_DISK) {
        refusal = Error(ErrorKind::kRefused, "not a regular file");
    } else if (!GetFileInformationByHandle(file, &information)) {
        refusal = DescribeLastError("cannot read what the file is");
    } else if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        refusal = Error(ErrorKind::kRefused, "a link, which is not followed here");
    } else if (information.nNumberOfLinks != 1) {
        refusal = Error(ErrorKind::kRefused, "the file has another name");
    }
    if (refusal) {
        CloseHandle(file);
        return *refusal;
    }
    // Appenders of other processes wait for each other, but a lock held by
    // another is not waited for here: it may be held for ever.
    OVERLAPPED whole{};
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                    MAXDWORD, &whole)) {
        const DWORD code = GetLastError();
        CloseHandle(file);
        if (code == ERROR_LOCK_VIOLATION) {
            return Error(ErrorKind::kBusy, "another program holds the file's lock");
        }
        return DescribeSystemError(code).AddContext("cannot lock the file");
    }
    LARGE_INTEGER before{};
    bool written = GetFileSizeEx(file, &before) != FALSE;
    if (written && before.QuadPart > 0) {
        // A last line cut by a crash is ended first.
        OVERLAPPED at{};
        const ULONGLONG last = static_cast<ULONGLONG>(before.QuadPart - 1);
        at.Offset = static_cast<DWORD>(last);
        at.OffsetHigh = static_cast<DWORD>(last >> 32);
        char byte = 0;
        DWORD got = 0;
        written = ReadFile(file, &byte, 1, &got, &at) && got == 1;
        if (written && byte != '\n') written = WriteAll(file, "\n", 1);
    }
    written = written && WriteAll(file, data, count) && FlushFileBuffers(file);
    const DWORD writeError = written ? ERROR_SUCCESS : GetLastError();
    bool remove = false;
    if (!written) {
        // A piece cut short (a full disk) is taken back, so readers never
        // meet it; a file this append made goes again.
        if (SetFilePointerEx(file, before, nullptr, FILE_BEGIN) && SetEndOfFile(file)) {
            remove = created && before.QuadPart == 0;
        }
    }
    UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &whole);
    const bool closed = CloseHandle(file) != FALSE;
    const DWORD closeError = closed ? ERROR_SUCCESS : GetLastError();
    if (remove) DeleteFileW(wide.c_str());
    if (!written) return DescribeSystemError(writeError).AddContext("cannot append to the file");
    if (!closed) return DescribeSystemError(closeError).AddContext("cannot close the file");
    return Status();
}

OutputFileResult Win32FileSystem::CreateForWrite(const WString& path) {
    const std::wstring wide = ToWide(path);
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return OpenFailure(wide, GetLastError());
    return std::unique_ptr<IOutputFile>(std::make_unique<Win32OutputFile>(file));
}

OutputFileResult Win32FileSystem::CreateNew(const WString& path) {
    const std::wstring wide = ToWide(path);
    // CREATE_NEW refuses whatever is there; FILE_FLAG_OPEN_REPARSE_POINT
    // makes sure no reparse point is ever followed on the way.
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        switch (GetLastError()) {
            case ERROR_FILE_EXISTS:
            case ERROR_ALREADY_EXISTS:
                return Error(ErrorKind::kRefused, "something is already there");
            case ERROR_ACCESS_DENIED:
                return Error(ErrorKind::kDenied, "access denied");
            case ERROR_PATH_NOT_FOUND:
            case ERROR_FILE_NOT_FOUND:
                return Error(ErrorKind::kGone, "no such folder");
            default:
                return Error(ErrorKind::kFailed, "the file cannot be created");
        }
    }
    return std::unique_ptr<IOutputFile>(std::make_unique<Win32OutputFile>(file));
}

Status Win32FileSystem::Delete(const WString& path) {
    const std::wstring wide = ToWide(path);
    if (DeleteFileW(wide.c_str()) != FALSE) return Status();
    switch (GetLastError()) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return Error(ErrorKind::kGone, "nothing is there");
        case ERROR_ACCESS_DENIED: {
            // DeleteFile says "access denied" for a folder too.
            const DWORD attributes = GetFileAttributesW(wide.c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES &&
                (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
                return Error(ErrorKind::kRefused, "a folder is there");
            }
            return Error(ErrorKind::kDenied, "access denied");
        }
        case ERROR_SHARING_VIOLATION:
            return Error(ErrorKind::kBusy, "in use by another program");
        default:
            return Error(ErrorKind::kFailed, "cannot be deleted");
    }
}

tessivon::Result<std::vector<WString>> Win32FileSystem::ListFiles(const WString& folder) {
    const std::wstring pattern = ToWide(folder + u"\\*");
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        switch (GetLastError()) {
            case ERROR_FILE_NOT_FOUND:  // an empty folder has "." and ".."; a drive root may not
                return std::vector<WString>();
            case ERROR_PATH_NOT_FOUND:
                return Error(ErrorKind::kGone, "no folder is there");
            case ERROR_DIRECTORY:
                return Error(ErrorKind::kRefused, "not a folder");
            case ERROR_ACCESS_DENIED:
                return Error(ErrorKind::kDenied, "access denied");
            default:
                return Error(ErrorKind::kFailed, "cannot be listed");
        }
    }
    std::vector<WString> names;
    do {
        // Whoever opens an entry judges it: only folders are left out.
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
        names.push_back(FromWide(found.cFileName, wcslen(found.cFileName)));
    } while (FindNextFileW(search, &found) != FALSE);
    const DWORD ended = GetLastError();
    FindClose(search);
    if (ended != ERROR_NO_MORE_FILES) return Error(ErrorKind::kFailed, "cannot be listed whole");
    return names;
}

// The same open as OpenRead, closed again at once: what it says is what
// the open would say.
Status Win32FileSystem::CheckReadable(const WString& path) {
    return OpenForReading(path, ShareMode::kShareAll, true).ToStatus();
}

Status Win32FileSystem::ProbeWritable(const WString& folder) {
    std::wstring base = ToWide(folder);
    if (!base.empty() && base.back() != L'\\' && base.back() != L'/') base += L'\\';
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::wstring temporary = base + TemporaryName(random);
        // Deleted as its handle closes: nothing stays behind, whatever
        // happens after the create.
        HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
            return Status();
        }
        switch (GetLastError()) {
            case ERROR_FILE_EXISTS:
            case ERROR_ALREADY_EXISTS:
                continue;
            case ERROR_FILE_NOT_FOUND:
            case ERROR_PATH_NOT_FOUND:
                return Error(ErrorKind::kGone, "the folder does not exist");
            case ERROR_ACCESS_DENIED:
                return Error(ErrorKind::kDenied, "access denied");
            case ERROR_WRITE_PROTECT:
                return Error(ErrorKind::kDenied, "the disk is write-protected");
            case ERROR_DISK_FULL:
                return Error(ErrorKind::kFailed, "the disk is full");
            default:
                return Error(ErrorKind::kFailed, "no file can be created there");
        }
    }
    return Error(ErrorKind::kFailed, "no free temporary name");
}

bool Win32FileSystem::PathFits(const WString& path) const { return path.size() + 1 <= MAX_PATH; }

}  // namespace platform::win32
