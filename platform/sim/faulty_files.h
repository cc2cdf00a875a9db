// A file system that passes everything to a real one but, for chosen paths,
// injects the file layer's errors.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "platform/files.h"

namespace platform::sim {

class FaultyFileSystem : public IFileSystem {
public:
    explicit FaultyFileSystem(IFileSystem& inner);
    ~FaultyFileSystem() override;

    struct Faults {
        // OpenRead, OpenReadNoFollow and CheckReadable fail with this kind
        // and the system's words for it.
        std::optional<ErrorKind> openFails;
        bool lengthFails = false;                     // Length fails
        std::optional<std::uint64_t> readFailsAfter;  // reads deliver this many bytes, then fail
        // Like readFailsAfter, but counting every byte the open file delivered,
        // across rewinds (a failure on the second pass through the file).
        std::optional<std::uint64_t> readFailsAfterTotal;
        bool closeFails = false;  // Close fails (the file is closed all the same)
        std::optional<std::uint64_t> reportedLength;  // Length lies (e.g. 2 GiB and more)
        bool appendFails = false;  // AppendWhole fails (kFailed), writing nothing
        // The next this many AppendWhole calls find the file locked by another
        // process (writing nothing); -1: every one does.
        int appendsLocked = 0;
        // Runs when the open file is rewound after it delivered bytes: between
        // a pass through the file and the next, a test changes what is there.
        std::function<void()> onRewind;
        // After a rewind, the byte at this position reads one higher: other
        // content behind an unchanged length and unchanged times.
        std::optional<std::uint64_t> byteDiffersAfterRewind;
        // After a rewind, the byte at this position and the next read each
        // other's value: other content behind the same length, times and
        // byte sum.
        std::optional<std::uint64_t> bytesSwappedAfterRewind;
        // ListFiles of this folder fails with this kind and the system's words.
        std::optional<ErrorKind> listFails;
        bool deleteDenied = false;  // Delete is refused (kDenied), deleting nothing
        // ProbeWritable of this folder fails with kDenied and the system's words.
        bool probeDenied = false;
        // Runs as the program deletes the file, before it goes: a test looks
        // at what else is under way at that moment.
        std::function<void()> onDelete;
    };
    // For a path as the program spells it.
    void SetFaults(const WString& path, Faults faults);

    // Read calls on files of that path, the largest count one asked for, and
    // how many read into memory that does not start on a page boundary.
    std::uint64_t ReadCalls(const WString& path) const;
    std::uint64_t LargestRead(const WString& path) const;
    std::uint64_t ReadsOffAPage(const WString& path) const;

    InputFileResult OpenRead(const WString& path, ShareMode share) override;
    InputFileResult OpenReadNoFollow(const WString& path, ShareMode share) override;
    OutputFileResult CreateForWrite(const WString& path) override;
    Status ReplaceWhole(const WString& path, const void* data, std::size_t count) override;
    Status AppendWhole(const WString& path, const void* data, std::size_t count) override;
    Status Delete(const WString& path) override;
    tessivon::Result<std::vector<WString>> ListFiles(const WString& folder) override;
    Status ProbeWritable(const WString& folder) override;
    Status CheckReadable(const WString& path) override;
    // A system whose paths hold fewer characters (with the terminator) than
    // the real one's.
    void SetPathLimit(std::size_t chars) { m_pathLimit = chars; }
    bool PathFits(const WString& path) const override {
        return (!m_pathLimit || path.size() + 1 <= *m_pathLimit) && m_inner.PathFits(path);
    }
    WString ShownPath(const WString& path) const override { return m_inner.ShownPath(path); }
    const char16_t* WriteRightsFix() const override { return m_inner.WriteRightsFix(); }

    struct Counters {
        std::uint64_t calls = 0;
        std::uint64_t largest = 0;
        std::uint64_t offAPage = 0;
    };

private:
    InputFileResult Wrap(const WString& path, InputFileResult inner);

    IFileSystem& m_inner;
    std::map<WString, Faults> m_faults;
    // Several printers updated at once read the same firmware file from
    // threads of their own: the counters are shared among its openings.
    mutable std::mutex m_countersMutex;
    std::map<WString, Counters> m_counters;
    std::optional<std::size_t> m_pathLimit;
};

}  // namespace platform::sim
