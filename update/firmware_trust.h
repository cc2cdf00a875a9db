// The administrator's trust in firmware, read from the configuration folder
// (platform::ISystem::ConfigFolder), never from the data folder, which the
// group can write: the public keys in "trusted-keys\*.pub" and the policy
// in "updater.conf". Without either, firmware is sent as it always was.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/files.h"
#include "trust/minisign_files.h"
#include "trust/updater_config.h"

inline constexpr char16_t kTrustedKeysFolder[] = u"trusted-keys";
inline constexpr char16_t kUpdaterConfigFile[] = u"updater.conf";
inline constexpr char16_t kPublicKeySuffix[] = u".pub";
inline constexpr char16_t kSignatureSuffix[] = u".minisig";

// Key files and updater.conf are a few lines; a signature file holds a
// trusted comment besides. A longer file is not one of them.
inline constexpr std::size_t kTrustFileLimit = 64 * 1024;
// A catalog lists every firmware of every family with its notes: thousands
// of entries fit, while a file that could exhaust a small station's memory
// (or a mistaken firmware image) is refused before it is parsed.
inline constexpr std::size_t kCatalogFileLimit = 8 * 1024 * 1024;

struct FirmwareTrust {
    std::vector<MinisignPublicKey> keys;
    UpdaterConfig config;
};

// Nothing when neither a key nor "updater.conf" is there (or when `folder`
// is empty); a file or folder that is there but cannot be read or listed is
// an error, never "not configured". An error of kind kRefused names the file and the line
// when a key file or updater.conf is malformed, and names the file when it
// cannot be read whole: a policy that cannot be read must stop the update.
tessivon::Result<std::optional<FirmwareTrust>> ReadFirmwareTrust(platform::IFileSystem& files,
                                                                 const platform::WString& folder);

// The whole text of a small file of the configuration, of a signature or
// of a catalog; nothing only when nothing at all is at `path`. Anything else
// that does not open (denied, a link that leads nowhere, a folder or a FIFO
// in its place) is an error naming the path and the system's reason, as is a
// file longer than `limit` bytes or one that cannot be read: the trust that
// rests on these files fails closed.
tessivon::Result<std::optional<std::string>> ReadTrustFile(platform::IFileSystem& files,
                                                           const platform::WString& path,
                                                           std::size_t limit = kTrustFileLimit);
