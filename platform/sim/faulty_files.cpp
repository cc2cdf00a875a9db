/*
 * Sits between a program and another file system and decides, path by path, whether a call is
 * passed on or answered with a failure set beforehand. Opening a file for reading copies that
 * path's faults into a wrapper around the real file, and the wrapper then shortens, alters or
 * fails its reads, lengths and closes. Faults therefore have to be set before the open they should
 * affect. The read counters stay with the file system and are shared by the openings of one path,
 * so a wrapper must not outlive it.
 */
#include "platform/sim/faulty_files.h"

#include <algorithm>

namespace platform::sim {

namespace {

constexpr std::uintptr_t kPageSize = 4096;

class FaultyInputFile : public IInputFile {
public:
    FaultyInputFile(std::unique_ptr<IInputFile> inner, FaultyFileSystem::Faults faults,
                    FaultyFileSystem::Counters& counters, std::mutex& countersMutex)
        : m_inner(std::move(inner)),
          m_faults(faults),
          m_counters(counters),
          m_countersMutex(countersMutex) {}

    Result<std::uint64_t> Length() override {
        if (m_faults.lengthFails) {
            return Error(ErrorKind::kFailed, "injected length failure");
        }
        Result<std::uint64_t> real = m_inner->Length();
        if (!real) return real;
        return m_faults.reportedLength.value_or(real.Value());
    }

    Result<FileStamp> Stamp() override {
        Result<FileStamp> stamp = m_inner->Stamp();
        // The stamp has to carry the same false length as Length, or the two would contradict each
        // other.
        if (stamp && m_faults.reportedLength) stamp.Value().length = *m_faults.reportedLength;
        return stamp;
    }

    Status SeekToBegin() override {
        // A seek before the first byte was delivered is no rewind: open, seek, read, seek leaves
        // m_rewinds at 1. The hook runs before the real seek, so what it changes is in place when
        // the next pass starts.
        if (m_delivered > 0) {
            ++m_rewinds;
            if (m_faults.onRewind) m_faults.onRewind();
        }
        Status sought = m_inner->SeekToBegin();
        if (sought) m_position = 0;
        return sought;
    }

    Result<std::size_t> Read(void* buffer, std::size_t count) override {
        {
            // Counted ahead of the injected failures and with the count asked for, so failing and
            // shortened reads show up too. The lock is released before the real read, so openings
            // on other threads need not wait for it.
            const std::lock_guard<std::mutex> lock(m_countersMutex);
            ++m_counters.calls;
            m_counters.largest = std::max<std::uint64_t>(m_counters.largest, count);
            if (reinterpret_cast<std::uintptr_t>(buffer) % kPageSize != 0) ++m_counters.offAPage;
        }
        std::size_t allowed = count;
        if (m_faults.readFailsAfter) {
            const std::uint64_t limit = *m_faults.readFailsAfter;
            if (m_position >= limit && count > 0) {
                return Error(ErrorKind::kFailed, "injected read failure");
            }
            // Stops exactly at the limit: with limit 100 and m_position 96, a read of 10 gets at
            // most 4 bytes, and once they are delivered the next read fails. A rewind sets
            // m_position back to 0, so a new pass starts counting afresh.
            allowed = static_cast<std::size_t>(std::min<std::uint64_t>(count, limit - m_position));
        }
        if (m_faults.readFailsAfterTotal) {
            const std::uint64_t limit = *m_faults.readFailsAfterTotal;
            if (m_delivered >= limit && count > 0) {
                return Error(ErrorKind::kFailed, "injected read failure");
            }
            // Starts from `allowed`, so the tighter of the two limits wins. With a total of 150
            // and a file of 100 bytes, the first pass is whole and the second fails after 50.
            allowed =
                static_cast<std::size_t>(std::min<std::uint64_t>(allowed, limit - m_delivered));
        }
        Result<std::size_t> read = m_inner->Read(buffer, allowed);
        if (!read) return read;
        const std::size_t got = read.Value();
        const std::optional<std::uint64_t> differs = m_faults.byteDiffersAfterRewind;
        // m_position is still where this read began. With m_position 4096, 4096 bytes got and a
        // chosen position of 5000, the byte raised is bytes[904]; a value of 255 wraps to 0.
        if (m_rewinds > 0 && differs && *differs >= m_position && *differs - m_position < got) {
            auto* bytes = static_cast<unsigned char*>(buffer);
            ++bytes[*differs - m_position];
        }
        const std::optional<std::uint64_t> swapped = m_faults.bytesSwappedAfterRewind;
        // Both bytes must lie in this read: from m_position 0 with 100 bytes got, 98 swaps the
        // last two.
        if (m_rewinds > 0 && swapped && *swapped >= m_position && *swapped + 1 - m_position < got) {
            auto* bytes = static_cast<unsigned char*>(buffer);
            std::swap(bytes[*swapped - m_position], bytes[*swapped + 1 - m_position]);
        }
        m_position += got;
        m_delivered += got;
        return got;
    }

    Status Close() override {
        Status closed = m_inner->Close();
        // The real close has already run, and the injected failure replaces only a success.
        if (closed && m_faults.closeFails) {
            return Error(ErrorKind::kFailed, "injected close failure");
        }
        return closed;
    }

private:
    std::unique_ptr<IInputFile> m_inner;
    FaultyFileSystem::Faults m_faults;
    FaultyFileSystem::Counters& m_counters;
    std::mutex& m_countersMutex;
    std::uint64_t m_position = 0;
    std::uint64_t m_delivered = 0;
    std::uint64_t m_rewinds = 0;  // rewinds after bytes were delivered
};

}  // namespace

FaultyFileSystem::FaultyFileSystem(IFileSystem& inner) : m_inner(inner) {}

FaultyFileSystem::~FaultyFileSystem() = default;

// Replaces the path's whole set of faults, a partly used appendsLocked count included.
void FaultyFileSystem::SetFaults(const WString& path, Faults faults) { m_faults[path] = faults; }

std::uint64_t FaultyFileSystem::ReadCalls(const WString& path) const {
    const std::lock_guard<std::mutex> lock(m_countersMutex);
    const auto it = m_counters.find(path);
    return it == m_counters.end() ? 0 : it->second.calls;
}

std::uint64_t FaultyFileSystem::ReadsOffAPage(const WString& path) const {
    const std::lock_guard<std::mutex> lock(m_countersMutex);
    const auto it = m_counters.find(path);
    return it == m_counters.end() ? 0 : it->second.offAPage;
}

std::uint64_t FaultyFileSystem::LargestRead(const WString& path) const {
    const std::lock_guard<std::mutex> lock(m_countersMutex);
    const auto it = m_counters.find(path);
    return it == m_counters.end() ? 0 : it->second.largest;
}

namespace {
// An injected failure of `kind` in the words a system gives for it.
Error Injected(ErrorKind kind) {
    return Error(kind, kind == ErrorKind::kDenied ? "Permission denied" : tessivon::KindName(kind));
}
}  // namespace

InputFileResult FaultyFileSystem::OpenRead(const WString& path, ShareMode share) {
    // An injected failure is returned before the real system is asked, so nothing is opened and no
    // counters are made.
    const auto it = m_faults.find(path);
    if (it != m_faults.end() && it->second.openFails) return Injected(*it->second.openFails);
    return Wrap(path, m_inner.OpenRead(path, share));
}

InputFileResult FaultyFileSystem::OpenReadNoFollow(const WString& path, ShareMode share) {
    const auto it = m_faults.find(path);
    if (it != m_faults.end() && it->second.openFails) return Injected(*it->second.openFails);
    return Wrap(path, m_inner.OpenReadNoFollow(path, share));
}

InputFileResult FaultyFileSystem::Wrap(const WString& path, InputFileResult inner) {
    if (!inner) return inner;
    const auto it = m_faults.find(path);
    const Faults faults = it == m_faults.end() ? Faults{} : it->second;
    // std::map keeps its elements in place, so the counters outlive the file
    // as long as this file system does.
    const std::lock_guard<std::mutex> lock(m_countersMutex);
    return std::unique_ptr<IInputFile>(std::make_unique<FaultyInputFile>(
        std::move(inner).Value(), faults, m_counters[path], m_countersMutex));
}

OutputFileResult FaultyFileSystem::CreateForWrite(const WString& path) {
    return m_inner.CreateForWrite(path);
}

Status FaultyFileSystem::ReplaceWhole(const WString& path, const void* data, std::size_t count) {
    return m_inner.ReplaceWhole(path, data, count);
}

Status FaultyFileSystem::AppendWhole(const WString& path, const void* data, std::size_t count) {
    const auto found = m_faults.find(path);
    if (found != m_faults.end() && found->second.appendFails) {
        return Error(ErrorKind::kFailed, "injected append failure");
    }
    // Above zero the count runs down: 2 gives two busy calls and the third goes through. A
    // negative count is left as it is and keeps the file locked. appendFails, tested earlier, uses
    // up none of it.
    if (found != m_faults.end() && found->second.appendsLocked != 0) {
        if (found->second.appendsLocked > 0) --found->second.appendsLocked;
        return Error(ErrorKind::kBusy, "another program holds the file's lock");
    }
    return m_inner.AppendWhole(path, data, count);
}

Status FaultyFileSystem::Delete(const WString& path) {
    const auto found = m_faults.find(path);
    if (found != m_faults.end()) {
        // Runs for a refused delete too, as the refusal is decided after it.
        if (found->second.onDelete) found->second.onDelete();
        if (found->second.deleteDenied) return Error(ErrorKind::kDenied, "permission denied");
    }
    return m_inner.Delete(path);
}

tessivon::Result<std::vector<WString>> FaultyFileSystem::ListFiles(const WString& folder) {
    const auto found = m_faults.find(folder);
    if (found != m_faults.end() && found->second.listFails)
        return Injected(*found->second.listFails);
    return m_inner.ListFiles(folder);
}

Status FaultyFileSystem::CheckReadable(const WString& path) {
    const auto found = m_faults.find(path);
    // Shares openFails with the two opens, so the check and a later open agree.
    if (found != m_faults.end() && found->second.openFails)
        return Injected(*found->second.openFails);
    return m_inner.CheckReadable(path);
}

Status FaultyFileSystem::ProbeWritable(const WString& folder) {
    const auto found = m_faults.find(folder);
    if (found != m_faults.end() && found->second.probeDenied) {
        return Error(ErrorKind::kDenied, "Permission denied");
    }
    return m_inner.ProbeWritable(folder);
}

}  // namespace platform::sim
