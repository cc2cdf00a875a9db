/*
 * Builds the firmware trust from a configuration folder, keeping three outcomes apart: a value, an
 * empty optional when nothing is configured, and an error. ReadFirmwareTrust first lists the
 * folder, then has ReadTrustFile fetch the text of updater.conf and of each key file, which the
 * parsers turn into one FirmwareTrust. The first error ends the read and drops what was gathered,
 * so a caller never gets part of the keys. Nothing is kept between calls.
 */
#include "update/firmware_trust.h"

#include <algorithm>

#include "common/wide_text.h"

namespace {

using tessivon::Error;
using tessivon::ErrorKind;

// The size test has to come first: with a shorter text the subtraction would wrap round and
// compare would throw. The match is exact, so "a.PUB" does not end with ".pub".
bool EndsWith(const platform::WString& text, const platform::WString& ending) {
    return text.size() >= ending.size() &&
           text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

// Takes the largest unit that divides the size evenly, so a limit is never shown rounded: 65536
// gives "64 KiB", 1536 stays "1536 bytes".
std::string SizeText(std::size_t bytes) {
    constexpr std::size_t kMebibyte = 1024 * 1024;
    constexpr std::size_t kKibibyte = 1024;
    if (bytes % kMebibyte == 0) return std::to_string(bytes / kMebibyte) + " MiB";
    if (bytes % kKibibyte == 0) return std::to_string(bytes / kKibibyte) + " KiB";
    return std::to_string(bytes) + " bytes";
}

}  // namespace

tessivon::Result<std::optional<std::string>> ReadTrustFile(platform::IFileSystem& files,
                                                           const platform::WString& path,
                                                           std::size_t limit) {
    const std::string shown = WideToUtf8(files.ShownPath(path));
    platform::InputFileResult opened = files.OpenRead(path, platform::ShareMode::kShareAll);
    if (!opened) {
        const Error& why = opened.GetError();
        // Absence is a value here, not an error, because its meaning is the caller's: no
        // updater.conf is acceptable, a listed key that has vanished is not.
        if (why.Kind() == ErrorKind::kGone) return std::optional<std::string>();
        return Error(why.Kind(), shown + ": cannot be read: " + why.Message());
    }
    // Borrowed: `opened` owns the file and has to outlive every use of this pointer.
    platform::IInputFile* file = opened.Value().get();
    std::string text;
    const auto unreadable = [&shown](const Error& error) {
        return Error(error.Kind(), shown + ": cannot be read: " + error.Message());
    };
    const auto tooLong = [&shown, limit] {
        return Error(ErrorKind::kRefused, shown + ": longer than " + SizeText(limit) +
                                              ", the most such a file may hold");
    };
    const tessivon::Result<std::uint64_t> length = file->Length();
    if (!length) return unreadable(length.GetError());
    // Refuses an oversized file before any of it is read. A file of exactly `limit` bytes still
    // passes.
    if (length.Value() > limit) return tooLong();
    char block[4096];
    // Reads may come back short; only a count of zero ends the loop. The check after each append
    // keeps the text within one block of the limit.
    for (;;) {
        const tessivon::Result<std::size_t> got = file->Read(block, sizeof block);
        if (!got) return unreadable(got.GetError());
        if (got.Value() == 0) break;
        text.append(block, got.Value());
        // Grown since its length was asked.
        if (text.size() > limit) return tooLong();
    }
    // A failed close discards the text even though it was read to its end.
    const tessivon::Status closed = file->Close();
    if (!closed) return unreadable(closed.GetError());
    return std::optional<std::string>(std::move(text));
}

tessivon::Result<std::optional<FirmwareTrust>> ReadFirmwareTrust(platform::IFileSystem& files,
                                                                 const platform::WString& folder) {
    // With an empty folder the paths below would start at "\", outside any configuration folder.
    if (folder.empty()) return std::optional<FirmwareTrust>();
    // Only a folder that is not there at all means "no policy": one that is
    // a link into a share that is not mounted, or that this user may not
    // look into, may hold a policy that cannot be read.
    if (tessivon::Result<std::vector<platform::WString>> listed = files.ListFiles(folder);
        !listed) {
        if (listed.GetError().Kind() == ErrorKind::kGone) return std::optional<FirmwareTrust>();
        return Error(listed.GetError().Kind(),
                     WideToUtf8(files.ShownPath(folder)) +
                         ": cannot be read: " + listed.GetError().Message());
    }
    FirmwareTrust trust;
    // Set by a file being found, not by what it holds: an updater.conf without any key file still
    // yields a FirmwareTrust, with `keys` empty.
    bool configured = false;

    const platform::WString configPath = folder + u"\\" + kUpdaterConfigFile;
    tessivon::Result<std::optional<std::string>> configText = ReadTrustFile(files, configPath);
    if (!configText) return configText.GetError();
    if (configText.Value()) {
        tessivon::Result<UpdaterConfig> config =
            ParseUpdaterConfig(*configText.Value(), WideToUtf8(files.ShownPath(configPath)));
        if (!config) return config.GetError();
        trust.config = config.Value();
        configured = true;
    }

    const platform::WString keysFolder = folder + u"\\" + kTrustedKeysFolder;
    tessivon::Result<std::vector<platform::WString>> names = files.ListFiles(keysFolder);
    // A missing key folder only means no keys, since updater.conf may stand alone.
    if (!names && names.GetError().Kind() != ErrorKind::kGone) {
        return Error(names.GetError().Kind(),
                     WideToUtf8(files.ShownPath(keysFolder)) +
                         ": cannot be read: " + names.GetError().Message());
    }
    std::vector<platform::WString> keyNames;
    if (names) {
        for (const platform::WString& name : names.Value()) {
            if (EndsWith(name, kPublicKeySuffix)) keyNames.push_back(name);
        }
    }
    // In one order everywhere, so that the first faulty file named is the same.
    std::sort(keyNames.begin(), keyNames.end());
    for (const platform::WString& name : keyNames) {
        const platform::WString keyPath = keysFolder + u"\\" + name;
        tessivon::Result<std::optional<std::string>> keyText = ReadTrustFile(files, keyPath);
        if (!keyText) return keyText.GetError();
        const std::string shown = WideToUtf8(files.ShownPath(keyPath));
        // Listed a moment ago: a key that no longer opens is not quietly left out.
        if (!keyText.Value()) return Error(ErrorKind::kFailed, shown + ": cannot be opened");
        tessivon::Result<MinisignPublicKey> key = ParseMinisignPublicKey(*keyText.Value(), shown);
        if (!key) return key.GetError();
        trust.keys.push_back(key.Value());
        configured = true;
    }
    // Also reached when the key folder exists but holds no ".pub" file.
    if (!configured) return std::optional<FirmwareTrust>();
    return std::optional<FirmwareTrust>(std::move(trust));
}
