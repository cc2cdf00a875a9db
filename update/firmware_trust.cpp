#include "update/firmware_trust.h"

#include <algorithm>

#include "common/wide_text.h"

namespace {

using tessivon::Error;
using tessivon::ErrorKind;

bool EndsWith(const platform::WString& text, const platform::WString& ending) {
    return text.size() >= ending.size() &&
           text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

}  // namespace

tessivon::Result<std::optional<std::string>> ReadTrustFile(platform::IFileSystem& files,
                                                           const platform::WString& path) {
    const std::string shown = WideToUtf8(files.ShownPath(path));
    std::unique_ptr<platform::IInputFile> file =
        files.OpenRead(path, platform::ShareMode::kShareAll);
    if (!file) return std::optional<std::string>();
    std::string text;
    const auto unreadable = [&shown](const Error& error) {
        return Error(error.Kind(), shown + ": cannot be read: " + error.Message());
    };
    const tessivon::Result<std::uint64_t> length = file->Length();
    if (!length) return unreadable(length.GetError());
    if (length.Value() > kTrustFileLimit) {
        return Error(ErrorKind::kRefused,
                     shown + ": longer than " + std::to_string(kTrustFileLimit) + " bytes");
    }
    char block[4096];
    for (;;) {
        const tessivon::Result<std::size_t> got = file->Read(block, sizeof block);
        if (!got) return unreadable(got.GetError());
        if (got.Value() == 0) break;
        text.append(block, got.Value());
        // Grown since its length was asked.
        if (text.size() > kTrustFileLimit) {
            return Error(ErrorKind::kRefused,
                         shown + ": longer than " + std::to_string(kTrustFileLimit) + " bytes");
        }
    }
    const tessivon::Status closed = file->Close();
    if (!closed) return unreadable(closed.GetError());
    return std::optional<std::string>(std::move(text));
}

tessivon::Result<std::optional<FirmwareTrust>> ReadFirmwareTrust(platform::IFileSystem& files,
                                                                 const platform::WString& folder) {
    if (folder.empty()) return std::optional<FirmwareTrust>();
    FirmwareTrust trust;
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
    if (!names && names.GetError().Kind() != ErrorKind::kGone) {
        Error error = names.GetError();
        error.AddContext(WideToUtf8(files.ShownPath(keysFolder)));
        return error;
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
    if (!configured) return std::optional<FirmwareTrust>();
    return std::optional<FirmwareTrust>(std::move(trust));
}
