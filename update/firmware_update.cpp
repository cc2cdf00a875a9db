#include "update/firmware_update.h"

#include <climits>

#include "trust/sha256.h"
#include "update/byte_sum.h"

namespace {

// The firmware file as the transfer reads it, tallying every byte it hands
// out since the last rewind: the bytes sent are checked again on their way,
// with no second read of the file. With `strong`, they are hashed as well.
class SummingFile : public platform::IInputFile {
public:
    SummingFile(platform::IInputFile& inner, bool strong) : m_inner(inner), m_strong(strong) {
        Restart();
    }

    tessivon::Result<std::uint64_t> Length() override { return m_inner.Length(); }
    tessivon::Result<platform::FileStamp> Stamp() override { return m_inner.Stamp(); }
    platform::Status SeekToBegin() override {
        platform::Status sought = m_inner.SeekToBegin();
        if (!sought) return sought;
        Restart();
        return sought;
    }
    tessivon::Result<std::size_t> Read(void* buffer, std::size_t count) override {
        tessivon::Result<std::size_t> read = m_inner.Read(buffer, count);
        if (!read) return read;
        const auto* bytes = static_cast<const unsigned char*>(buffer);
        AddBytes(m_tally, bytes, read.Value());
        if (m_sha256) m_sha256->Add(bytes, read.Value());
        return read;
    }
    platform::Status Close() override { return m_inner.Close(); }

    const ByteTally& Tally() const { return m_tally; }
    // Once, after the last read; empty unless `strong`.
    std::string Sha256Hex() { return m_sha256 ? m_sha256->FinishHex() : std::string(); }

private:
    void Restart() {
        m_tally = ByteTally();
        m_sha256 = m_strong ? std::make_unique<Sha256>() : nullptr;
    }

    platform::IInputFile& m_inner;
    bool m_strong;
    ByteTally m_tally;
    std::unique_ptr<Sha256> m_sha256;
};

// The firmware file as its summing pass reads it, when its content is checked:
// every byte read goes to that check and into the pass's SHA-256.
class ObservedFile : public platform::IInputFile {
public:
    ObservedFile(platform::IInputFile& inner, const FirmwareUpdate::ByteSink& sink, Sha256& digest)
        : m_inner(inner), m_sink(sink), m_digest(digest) {}

    tessivon::Result<std::uint64_t> Length() override { return m_inner.Length(); }
    tessivon::Result<platform::FileStamp> Stamp() override { return m_inner.Stamp(); }
    // The pass reads the file once from its start: a rewind would feed the
    // check the same bytes twice.
    platform::Status SeekToBegin() override {
        return platform::Error(platform::ErrorKind::kFailed, "rewound while checked");
    }
    tessivon::Result<std::size_t> Read(void* buffer, std::size_t count) override {
        tessivon::Result<std::size_t> read = m_inner.Read(buffer, count);
        if (!read) return read;
        const auto* bytes = static_cast<const unsigned char*>(buffer);
        m_sink(bytes, read.Value());
        m_digest.Add(bytes, read.Value());
        return read;
    }
    platform::Status Close() override { return m_inner.Close(); }

private:
    platform::IInputFile& m_inner;
    const FirmwareUpdate::ByteSink& m_sink;
    Sha256& m_digest;
};

}  // namespace

FirmwareUpdate::Checked FirmwareUpdate::Check(const WString& firmwareFile, ByteSink alsoRead) {
    m_checked = false;
    m_fileSize = 0;
    m_byteSum = 0;
    m_checkedTally = ByteTally();
    m_checkedSha256.clear();
    // Nobody may change the file while it is summed and sent; others may read
    // it, as the stations and printers updating from one catalog all do.
    platform::InputFileResult opened =
        m_files.OpenRead(firmwareFile, platform::ShareMode::kReadersOnly);
    if (!opened) return {AttemptEnd::kFileNotOpened, 0, 0, opened.GetError()};
    m_file = std::move(opened).Value();

    // Only a file read whole, of a length the protocol can announce, can be
    // confirmed: an empty file has nothing to confirm, and a file of 2 GiB or
    // more does not fit the transfer's length field.
    const tessivon::Result<platform::FileStamp> stamp = m_file->Stamp();
    if (!stamp) return {AttemptEnd::kFileUnreadable, 0, 0, stamp.GetError()};
    const tessivon::Result<std::uint64_t> length = m_file->Length();
    if (!length) return {AttemptEnd::kFileUnreadable, 0, 0, length.GetError()};
    m_stamp = stamp.Value();
    m_fileSize = length.Value();
    if (m_fileSize == 0) return {AttemptEnd::kFileEmpty, 0, 0, std::nullopt};
    if (m_fileSize > static_cast<std::uint64_t>(INT32_MAX)) {
        return {AttemptEnd::kFileTooLarge, m_fileSize, 0, std::nullopt};
    }
    m_strongDigest = static_cast<bool>(alsoRead);
    const auto sumWhole = [&]() -> tessivon::Result<ByteTally> {
        if (!m_strongDigest) return SumFile(*m_file, m_fileSize, m_block);
        Sha256 digest;
        ObservedFile observed(*m_file, alsoRead, digest);
        tessivon::Result<ByteTally> summed = SumFile(observed, m_fileSize, m_block);
        if (summed) m_checkedSha256 = digest.FinishHex();
        return summed;
    };
    const tessivon::Result<ByteTally> tally = sumWhole();
    if (!tally) return {AttemptEnd::kFileUnreadable, m_fileSize, 0, tally.GetError()};
    m_checkedTally = tally.Value();
    m_byteSum = static_cast<std::int32_t>(m_checkedTally.sum);
    m_checked = true;
    return {std::nullopt, m_fileSize, m_byteSum, std::nullopt};
}

bool FirmwareUpdate::Unchanged() {
    const tessivon::Result<platform::FileStamp> now = m_file->Stamp();
    return now && now.Value() == m_stamp;
}

FirmwareUpdate::Sent FirmwareUpdate::Send(const ProgressSink& progress) {
    Sent sent;
    const auto refuse = [&progress, &sent](AttemptEnd end) {
        progress(platform::ProgressPhase::kDone, 0, 0);
        sent.refusal = end;
        return sent;
    };
    if (!m_checked) return refuse(AttemptEnd::kFileUnreadable);
    // Written to while it was summed, or while the user was asked.
    if (!Unchanged()) return refuse(AttemptEnd::kFileChangedUnsent);

    SummingFile file(*m_file, m_strongDigest);
    m_protocol.SetProgressSink([&sent, &progress](std::uint64_t done, std::uint64_t total) {
        sent.bytesSent = done;
        progress(platform::ProgressPhase::kSending, done, total);
    });
    const FirmwareTransferResult transfer = m_protocol.SendFirmware(file, m_fileSize);
    m_protocol.SetProgressSink(nullptr);
    sent.printerSum = transfer.checksum;
    if (!transfer.failure.Ok()) sent.why = transfer.failure.GetError();

    // The printer's checksum only vouches for what it received; that must be
    // the file as it was summed. A file rewritten in place may keep its
    // length, its sum and (set back on purpose) its modification time, but
    // not its change time; and its bytes, checked again on their way, must
    // give the sum the user was shown and tally in the order of the summed
    // pass (and hash alike, where they were checked), so that bytes swapped
    // in place are not sent for bytes that were summed.
    const bool readWhole = file.Tally().count == m_fileSize;
    const bool changed = !Unchanged() || (readWhole && file.Tally() != m_checkedTally) ||
                         (readWhole && file.Sha256Hex() != m_checkedSha256);
    if (changed) {
        return refuse(sent.bytesSent == 0 ? AttemptEnd::kFileChangedUnsent
                                          : AttemptEnd::kFileChanged);
    }
    if (sent.bytesSent < m_fileSize) return refuse(AttemptEnd::kBrokeOff);
    if (!transfer.checksumReceived) return refuse(AttemptEnd::kChecksumMissing);
    if (transfer.checksum != m_byteSum) return refuse(AttemptEnd::kChecksumMismatch);
    return sent;
}

tessivon::Status FirmwareUpdate::OrderUpgrade(const ProgressSink& progress) {
    tessivon::Status ordered = m_protocol.SendCommand(kCmdUpgrade);
    if (!ordered.Ok()) {
        progress(platform::ProgressPhase::kDone, 0, 0);
        return ordered;
    }
    m_protocol.CloseLink();
    progress(platform::ProgressPhase::kWaiting, 0, kUpgradeWaitMs);
    m_clock.Sleep(kUpgradeWaitMs);
    progress(platform::ProgressPhase::kDone, kUpgradeWaitMs, kUpgradeWaitMs);
    return ordered;
}

bool FirmwareUpdate::CloseFile() {
    if (!m_file) return true;
    return m_file->Close().Ok();
}
