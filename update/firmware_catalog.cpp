/*
 * Finds the catalog's folder, loads the catalog from it and confirms that the firmware files it
 * lists are there at the stated size. LoadCatalog works in a fixed order: read the document, check
 * its signature if keys are trusted, parse it, then look at the files. Each stage sets a reason
 * code before it can fail, and the first failure ends the load.
 */
#include "update/firmware_catalog.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "common/wide_text.h"
#include "trust/signature_verifier.h"
#include "update/reason_codes.h"

namespace {

using tessivon::Error;
using tessivon::ErrorKind;

platform::WString InFolder(const platform::WString& folder, const platform::WString& name) {
    return folder + u"\\" + name;
}

}  // namespace

// A folder given by the caller wins over the configured one. With neither there is no folder,
// which is left to the caller to handle.
std::optional<platform::WString> CatalogFolder(const platform::WString& given,
                                               const std::optional<FirmwareTrust>& trust) {
    if (!given.empty()) return given;
    if (trust && !trust->config.catalogFolder.empty()) {
        return Utf8ToWide(trust->config.catalogFolder);
    }
    return std::nullopt;
}

tessivon::Result<LoadedCatalog> LoadCatalog(platform::IFileSystem& files,
                                            const platform::WString& folder,
                                            const std::optional<FirmwareTrust>& trust,
                                            const char** reasonCode) {
    const char* ignored = nullptr;
    // `code` is bound to the caller's pointer or to a local one, so the stages below can set it
    // without testing for null. It names the stage under way, not a result: after a successful
    // load it still holds kReasonCatalogInvalid, so it means something only beside an error.
    const char*& code = reasonCode != nullptr ? *reasonCode : ignored;
    code = kReasonCatalogUnreadable;
    const platform::WString path = InFolder(folder, Utf8ToWide(kCatalogFileName));
    const std::string shown = WideToUtf8(files.ShownPath(path));
    tessivon::Result<std::optional<std::string>> text =
        ReadTrustFile(files, path, kCatalogFileLimit);
    // Two different outcomes: an error means the read failed, an empty optional means there was no
    // file to read.
    if (!text) return text.GetError();
    if (!text.Value()) {
        // In the system's words for a path with nothing at it.
        const tessivon::Status why = files.CheckReadable(path);
        // The second look can succeed where the first found nothing, for instance if the file
        // appeared in between. There is no text to go on with, so the load still fails.
        if (why.Ok()) return Error(ErrorKind::kGone, shown + ": nothing is there");
        Error error = why.GetError();
        error.AddContext(shown);
        return error;
    }
    const std::string& document = *text.Value();

    LoadedCatalog loaded;
    loaded.folder = folder;
    // Without trusted keys no signature is looked for, and the fields about it stay as
    // LoadedCatalog sets them.
    if (trust && !trust->keys.empty()) {
        // Checked before the document is parsed: a parser is not shown what
        // its publisher did not sign.
        const platform::WString signaturePath = InFolder(folder, kCatalogSignatureFile);
        const std::string signatureShown = WideToUtf8(files.ShownPath(signaturePath));
        tessivon::Result<std::optional<std::string>> signatureText =
            ReadTrustFile(files, signaturePath);
        // Covers a signature file that cannot be read or parsed as well as one that does not
        // match; only a missing one gets its own code below.
        code = kReasonCatalogSignatureInvalid;
        if (!signatureText) return signatureText.GetError();
        if (!signatureText.Value()) {
            code = kReasonCatalogUnsigned;
            return Error(ErrorKind::kRefused,
                         shown + ": not signed (no " + signatureShown +
                             "), and this machine trusts only signed catalogs");
        }
        tessivon::Result<MinisignSignature> signature =
            ParseMinisignSignature(*signatureText.Value(), signatureShown);
        if (!signature) return signature.GetError();
        SignatureVerifier verifier(signature.Value(), trust->keys);
        // The bytes checked are the same string that is parsed later. Reading the file again for
        // the parser could bring in content the signature does not cover.
        verifier.Add(reinterpret_cast<const unsigned char*>(document.data()), document.size());
        SignatureVerdict verdict = verifier.Finish();
        // Told apart from the other failures so that the message can name the key, which an
        // administrator needs to decide whether to trust it.
        if (verdict.code == SignatureVerdictCode::kUntrusted) {
            return Error(ErrorKind::kRefused, shown + ": signed by key " + verdict.keyId +
                                                  ", which this machine does not trust");
        }
        if (verdict.code != SignatureVerdictCode::kValid) {
            return Error(ErrorKind::kRefused,
                         shown + ": its signature does not match: " + verdict.reason);
        }
        loaded.signatureVerified = true;
        loaded.keyId = verdict.keyId;
        loaded.trustedComment = verdict.trustedComment;
    }

    // Holds for the parse and for the check of the listed files alike.
    code = kReasonCatalogInvalid;
    tessivon::Result<Catalog> catalog = ParseCatalog(document, shown);
    if (!catalog) return catalog.GetError();
    loaded.catalog = std::move(catalog.Value());
    // Needs `folder` and `catalog` already set in `loaded`, since the paths are built from both.
    if (tessivon::Status present = CheckCatalogFiles(files, loaded, shown); !present.Ok()) {
        return present.GetError();
    }
    return loaded;
}

// Stops at the first entry that fails. Only presence and length are compared, not content: an
// entry of 1000 bytes whose file has 998 is refused with both numbers in the message. A catalog
// without entries passes.
tessivon::Status CheckCatalogFiles(platform::IFileSystem& files, const LoadedCatalog& loaded,
                                   const std::string& shownCatalog) {
    for (const CatalogEntry& entry : loaded.catalog.firmware) {
        const platform::WString path = CatalogFilePath(loaded, entry);
        const std::string named = shownCatalog + ": the firmware file \"" +
                                  WideToUtf8(files.ShownPath(path)) + "\" of version " +
                                  entry.version.text;
        platform::InputFileResult file = files.OpenRead(path, platform::ShareMode::kShareAll);
        if (!file) {
            Error error = file.GetError();
            error.AddContext(named);
            return error;
        }
        tessivon::Result<std::uint64_t> length = file.Value()->Length();
        // Only its length was read: closing it can lose nothing.
        static_cast<void>(file.Value()->Close());
        // Looked at only after the close, so the file is closed whether or not its length could be
        // had.
        if (!length) {
            Error error = length.GetError();
            error.AddContext(named);
            return error;
        }
        if (length.Value() != entry.size) {
            return Error(ErrorKind::kRefused, named + " holds " + std::to_string(length.Value()) +
                                                  " bytes, the catalog says " +
                                                  std::to_string(entry.size));
        }
    }
    return tessivon::Status();
}

// CheckCatalogFiles builds its paths here too, so a caller that uses this function opens the same
// path that was checked.
platform::WString CatalogFilePath(const LoadedCatalog& loaded, const CatalogEntry& entry) {
    return InFolder(loaded.folder, Utf8ToWide(entry.file));
}
