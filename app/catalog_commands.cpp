/*
 * Two commands work on a catalog folder, and both read it through the same helpers: a trust-file
 * read, ParseCatalog and one digest pass per firmware file. Adding works out the file's size and
 * SHA-256, refuses on the first thing that does not fit, appends an entry to the JSON, parses the
 * result again and then replaces catalog.json. Verifying picks the keys first, from a key file or
 * from this machine's configuration, then collects findings about the catalog, its signature and
 * each entry. The exit code of a verification comes from those findings alone once the keys are
 * settled.
 */
#include "app/catalog_commands.h"

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "catalog/catalog.h"
#include "catalog/firmware_version.h"
#include "common/terminal_text.h"
#include "trust/sha256.h"
#include "trust/signature_verifier.h"
#include "update/firmware_catalog.h"
#include "update/firmware_trust.h"

namespace {

using nlohmann::ordered_json;

WString InFolder(const WString& folder, const WString& name) { return folder + u"\\" + name; }

// The last part of a path as the command line gave it.
WString BaseName(const WString& path) {
    // Either separator ends the folder part: "D:\fw/e210.bin" gives "e210.bin". A bare name comes
    // back whole, and a path that ends in a separator gives an empty name.
    const std::size_t slash = path.find_last_of(u"/\\");
    return slash == WString::npos ? path : path.substr(slash + 1);
}

// What one pass of DigestFile learned. An empty signature means that no verifier ran, which is not
// the same as a bad signature: that one is a verdict with another code.
struct FileDigest {
    std::uint64_t size = 0;
    std::string sha256;
    std::optional<SignatureVerdict> signature;  // when a verifier was given
};

// One pass over the file: its length, SHA-256 and, with `verifier`, its
// signature over the same bytes.
tessivon::Result<FileDigest> DigestFile(platform::IFileSystem& files, const WString& path,
                                        SignatureVerifier* verifier) {
    // Put on each error below, because the callers pass on the error's message without naming the
    // file themselves.
    const std::string shown = WideToUtf8(files.ShownPath(path));
    platform::InputFileResult opened = files.OpenRead(path, platform::ShareMode::kShareAll);
    if (!opened) {
        tessivon::Error error = opened.GetError();
        return error.AddContext(shown);
    }
    const std::unique_ptr<platform::IInputFile> file = std::move(opened.Value());
    Sha256 digest;
    FileDigest found;
    // The file goes through in blocks of 256 KiB, so memory use does not grow with the firmware: a
    // file of 1 MiB takes at least four reads, and one more that returns 0.
    std::vector<unsigned char> block(256 * 1024);
    for (;;) {
        // A read may return less than the block holds; that is no error and not the end. A count
        // of 0 ends the loop.
        tessivon::Result<std::size_t> got = file->Read(block.data(), block.size());
        if (!got) {
            tessivon::Error error = got.GetError();
            return error.AddContext(shown);
        }
        if (got.Value() == 0) break;
        // The digest, the verifier and the size take the same count of the same bytes, so all
        // three speak of one content. Bytes of the block past that count may be left over from the
        // read before and must stay out.
        digest.Add(block.data(), got.Value());
        if (verifier != nullptr) verifier->Add(block.data(), got.Value());
        found.size += got.Value();
    }
    static_cast<void>(file->Close());  // read only: closing loses nothing
    found.sha256 = digest.FinishHex();
    if (verifier != nullptr) found.signature = verifier->Finish();
    return found;
}

// Builds one finding. The fix is dropped when the check passed, so callers can hand over the same
// fix text whatever the result was.
Finding Found(std::string id, std::optional<std::string> subject, bool ok, std::string detail,
              std::string fix = std::string()) {
    Finding finding;
    finding.id = std::move(id);
    finding.subject = std::move(subject);
    finding.ok = ok;
    finding.detail = std::move(detail);
    finding.fix = ok ? std::string() : std::move(fix);
    return finding;
}

std::string VerdictText(const SignatureVerdict& verdict) {
    if (verdict.code == SignatureVerdictCode::kValid) return "signed by key " + verdict.keyId;
    // An untrusted key is told apart from a mismatch, since the remedy differs: another key rather
    // than other bytes. Whatever is neither valid nor untrusted falls through to the mismatch text
    // with the verifier's reason.
    if (verdict.code == SignatureVerdictCode::kUntrusted) {
        return "signed by key " + verdict.keyId + ", which is not trusted";
    }
    return "its signature does not match: " + verdict.reason;
}

// A signature file beside `path`: its verifier, nothing when there is none,
// or why it cannot be used.
tessivon::Result<std::optional<MinisignSignature>> SignatureBeside(platform::IFileSystem& files,
                                                                   const WString& path) {
    const WString signaturePath = path + kSignatureSuffix;
    tessivon::Result<std::optional<std::string>> text = ReadTrustFile(files, signaturePath);
    if (!text) return text.GetError();
    // A missing signature file is a success with an empty optional. Whether that is a failure
    // depends on the keys and on requireSignature, which the caller knows. Callers must test for
    // the error first and for presence second.
    if (!text.Value()) return std::optional<MinisignSignature>();
    tessivon::Result<MinisignSignature> signature =
        ParseMinisignSignature(*text.Value(), WideToUtf8(files.ShownPath(signaturePath)));
    if (!signature) return signature.GetError();
    return std::optional<MinisignSignature>(std::move(signature.Value()));
}

}  // namespace

// Findings come in a fixed order: the catalog, its signature, then exactly one per entry. A
// catalog that cannot be read or parsed ends the list at once, as there are no entries to check; a
// bad catalog signature does not end it, so the files are still judged.
std::vector<Finding> CatalogFindings(platform::IFileSystem& files, const WString& folder,
                                     const std::vector<MinisignPublicKey>& keys,
                                     bool requireSignature) {
    std::vector<Finding> findings;
    const WString catalogPath = InFolder(folder, Utf8ToWide(kCatalogFileName));
    const std::string shown = WideToUtf8(files.ShownPath(catalogPath));
    const std::string republish =
        "Publish the catalog again (catalog add, then minisign -S -m catalog.json).";
    tessivon::Result<std::optional<std::string>> text =
        ReadTrustFile(files, catalogPath, kCatalogFileLimit);
    // Two cases share this branch: the read failed, or it worked and found no file. The message
    // below tells them apart by testing the result itself.
    if (!text || !text.Value()) {
        findings.push_back(Found("catalog", std::nullopt, false,
                                 text ? shown + ": nothing is there" : text.GetError().Message(),
                                 "Name the folder that holds catalog.json, or let this user "
                                 "read it."));
        return findings;
    }
    tessivon::Result<Catalog> catalog = ParseCatalog(*text.Value(), shown);
    if (!catalog) {
        findings.push_back(
            Found("catalog", std::nullopt, false, catalog.GetError().Message(), republish));
        return findings;
    }
    findings.push_back(
        Found("catalog", std::nullopt, true,
              shown + ": " + std::to_string(catalog.Value().firmware.size()) + " firmware"));

    // Set by a valid verdict and by nothing else. With no keys, no signature, an unusable one or
    // an untrusted one it stays false, and entries that need a signature then have to bring their
    // own.
    bool catalogSigned = false;
    if (keys.empty()) {
        findings.push_back(Found("catalog-signature", std::nullopt, true,
                                 "not checked: no key given and none trusted"));
    } else {
        tessivon::Result<std::optional<MinisignSignature>> signature =
            SignatureBeside(files, catalogPath);
        if (!signature) {
            findings.push_back(Found("catalog-signature", std::nullopt, false,
                                     signature.GetError().Message(), republish));
        } else if (!signature.Value()) {
            findings.push_back(Found("catalog-signature", std::nullopt, false,
                                     shown + ": not signed",
                                     "Sign it: minisign -S -m catalog.json."));
        } else {
            SignatureVerifier verifier(*signature.Value(), keys);
            // The bytes verified are those parsed above, not a second read, so the verdict holds
            // for the very entries checked below even if the file changes meanwhile.
            const std::string& bytes = *text.Value();
            verifier.Add(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
            const SignatureVerdict verdict = verifier.Finish();
            catalogSigned = verdict.code == SignatureVerdictCode::kValid;
            findings.push_back(Found("catalog-signature", std::nullopt, catalogSigned,
                                     shown + ": " + VerdictText(verdict),
                                     "Sign it again with a trusted key: minisign -S -m "
                                     "catalog.json."));
        }
    }

    // CatalogFilePath takes a loaded catalog; the folder is the one field filled in for it here.
    LoadedCatalog loaded;
    loaded.folder = folder;
    for (const CatalogEntry& entry : catalog.Value().firmware) {
        const WString path = CatalogFilePath(loaded, entry);
        const std::string fileShown = WideToUtf8(files.ShownPath(path));
        const std::string fix = "Put the firmware of version " + entry.version.text +
                                " there as published, or publish the catalog again.";
        tessivon::Result<std::optional<MinisignSignature>> signature = SignatureBeside(files, path);
        // An unusable signature file fails the entry before its firmware is read, even where the
        // catalog's own signature is valid.
        if (!signature) {
            findings.push_back(
                Found("firmware", entry.version.text, false, signature.GetError().Message(), fix));
            continue;
        }
        std::unique_ptr<SignatureVerifier> verifier;
        // Without keys there is nothing to verify against: the pointer stays null and DigestFile
        // leaves the signature empty.
        if (signature.Value() && !keys.empty()) {
            verifier = std::make_unique<SignatureVerifier>(*signature.Value(), keys);
        }
        tessivon::Result<FileDigest> digest = DigestFile(files, path, verifier.get());
        if (!digest) {
            findings.push_back(
                Found("firmware", entry.version.text, false, digest.GetError().Message(), fix));
            continue;
        }
        // The size is compared before the digest, since two byte counts tell more than two hashes:
        // a copy cut short shows as, say, 1048000 bytes against 1048576. Either mismatch ends the
        // entry, so a good signature cannot make up for it.
        if (digest.Value().size != entry.size) {
            findings.push_back(Found("firmware", entry.version.text, false,
                                     fileShown + " holds " + std::to_string(digest.Value().size) +
                                         " bytes, the catalog says " + std::to_string(entry.size),
                                     fix));
            continue;
        }
        if (digest.Value().sha256 != entry.sha256) {
            findings.push_back(Found("firmware", entry.version.text, false,
                                     fileShown + ": its SHA-256 is " + digest.Value().sha256 +
                                         ", the catalog says " + entry.sha256,
                                     fix));
            continue;
        }
        std::string detail = fileShown + ": " + std::to_string(entry.size) +
                             " bytes, SHA-256 as "
                             "the catalog says";
        bool ok = true;
        // The file's own signature decides when it was checked: a valid one passes under an
        // unsigned catalog, and a bad one fails even under a signed catalog and when signatures
        // are not required.
        if (digest.Value().signature) {
            ok = digest.Value().signature->code == SignatureVerdictCode::kValid;
            detail += "; " + VerdictText(*digest.Value().signature);
        } else if (requireSignature && !catalogSigned) {
            ok = false;
            detail += "; not signed, and signatures are required";
        }
        findings.push_back(Found("firmware", entry.version.text, ok, detail,
                                 "Sign it: minisign -Sm " + entry.file +
                                     ", or sign the catalog "
                                     "that pins its SHA-256."));
    }
    return findings;
}

int AddToCatalog(const platform::Services& services, ITerminal& terminal,
                 const CatalogAddRequest& request) {
    platform::IFileSystem& files = *services.files;
    // Promises that nothing was changed, so it may be used up to and including a failed
    // ReplaceWhole, but not after a successful one. The reason is escaped because it can hold
    // paths and text from the command line.
    const auto refuse = [&terminal](const std::string& reason) {
        terminal.Err("tessivon-updater: " + EscapeForTerminal(reason) + "; nothing was changed\n");
        return kExitFailed;
    };
    const std::optional<FirmwareVersion> version = ParseFirmwareVersion(request.version);
    if (!version) {
        return refuse("the version \"" + request.version +
                      "\" is not a family letter and dotted numbers (E2.10)");
    }
    // Of the given file only the last part counts here: "D:\in\e210.bin" added to the folder
    // "D:\fw" is looked for as "D:\fw\e210.bin".
    const WString name = BaseName(request.file);
    const WString path = InFolder(request.folder, name);
    const std::string shownFolder = WideToUtf8(files.ShownPath(request.folder));
    const std::string shownFile = WideToUtf8(files.ShownPath(path));
    tessivon::Result<FileDigest> digest = DigestFile(files, path, nullptr);
    if (!digest) {
        return refuse(digest.GetError().Message() + " (the firmware file must be in " +
                      shownFolder + ": copy it there first)");
    }
    // A bare name, or the very text of the joined path, needs no second look. Any other spelling
    // is digested too: "D:/fw/e210.bin" differs from "D:\fw\e210.bin" as text, is read a second
    // time and passes, because contents are compared and not paths.
    if (BaseName(request.file) != request.file && path != request.file) {
        // Named by another path: it must be the very file the stations read.
        tessivon::Result<FileDigest> given = DigestFile(files, request.file, nullptr);
        if (!given) return refuse(given.GetError().Message());
        if (given.Value().sha256 != digest.Value().sha256) {
            return refuse(WideToUtf8(files.ShownPath(request.file)) + " is not the file " +
                          shownFile + ": copy it into " + shownFolder + " first");
        }
    }

    const WString catalogPath = InFolder(request.folder, Utf8ToWide(kCatalogFileName));
    const std::string shownCatalog = WideToUtf8(files.ShownPath(catalogPath));
    tessivon::Result<std::optional<std::string>> text =
        ReadTrustFile(files, catalogPath, kCatalogFileLimit);
    if (!text) return refuse(text.GetError().Message());
    // The start of a new catalog, used when no catalog.json is there. The ordered type keeps keys
    // in the order they were put in, so a rewrite does not shuffle the publisher's file.
    ordered_json document = {{"format", kCatalogFormat}, {"firmware", ordered_json::array()}};
    if (text.Value()) {
        // Must come before the plain JSON parse further down, which throws on malformed text and
        // checks nothing about the catalog's shape.
        tessivon::Result<Catalog> catalog = ParseCatalog(*text.Value(), shownCatalog);
        if (!catalog) return refuse(catalog.GetError().Message());
        for (const CatalogEntry& entry : catalog.Value().firmware) {
            // Equality is decided by comparing versions, not their text. An empty order means the
            // two cannot be compared, and that is no reason to refuse.
            const std::optional<int> order = CompareVersions(entry.version, *version);
            if (order && *order == 0) {
                return refuse(shownCatalog + " already has version " + entry.version.text + " (" +
                              entry.file + ")");
            }
            if (entry.file == WideToUtf8(name)) {
                return refuse(shownCatalog + " already names " + entry.file + " for version " +
                              entry.version.text +
                              (entry.version.family != version->family ? ", of another family"
                                                                       : std::string()));
            }
        }
        // Kept as the publisher wrote it, with keys this version does not know.
        document = ordered_json::parse(*text.Value());
    }
    // The family is a single character and is made a string first; given as a char, the JSON
    // library would store it as a number, 69 instead of "E".
    ordered_json entry = {{"family", std::string(1, version->family)},
                          {"version", version->text},
                          {"file", WideToUtf8(name)},
                          {"size", digest.Value().size},
                          {"sha256", digest.Value().sha256}};
    if (!request.notes.empty()) entry["notes"] = request.notes;
    document["firmware"].push_back(std::move(entry));
    // Strict handling throws on text that is not UTF-8 instead of altering it, and this happens
    // before anything is written.
    const std::string written =
        document.dump(2, ' ', false, ordered_json::error_handler_t::strict) + "\n";
    // What is written is what a station takes: checked as it will be.
    if (tessivon::Result<Catalog> check = ParseCatalog(written, shownCatalog); !check) {
        return refuse(check.GetError().Message());
    }
    // The last step that can refuse, and the first that changes anything; new checks belong above
    // it.
    if (!files.ReplaceWhole(catalogPath, written.data(), written.size())) {
        return refuse("cannot write " + shownCatalog);
    }
    terminal.Out("Added " + EscapeForTerminal(version->text) + " (" +
                 EscapeForTerminal(WideToUtf8(name)) + ", " + std::to_string(digest.Value().size) +
                 " bytes, SHA-256 " + digest.Value().sha256 + ") to " +
                 EscapeForTerminal(shownCatalog) + ".\n");
    tessivon::Result<std::optional<std::string>> signature =
        ReadTrustFile(files, catalogPath + kSignatureSuffix);
    // True when a signature file is there and also when reading it failed, so the warning stays
    // out only where there plainly is none. The entry has been added either way, and the exit code
    // says so.
    if (!signature || signature.Value()) {
        terminal.Err("tessivon-updater: " + EscapeForTerminal(shownCatalog) +
                     ".minisig no longer matches: sign the catalog again (minisign -S -m "
                     "catalog.json)\n");
    }
    return kExitUpdated;
}

int VerifyCatalog(const platform::Services& services, ITerminal& terminal,
                  const CatalogVerifyRequest& request) {
    std::vector<MinisignPublicKey> keys;
    bool requireSignature = false;
    // A key file replaces the machine's trust altogether: its one key is used and requireSignature
    // stays false, so an unsigned firmware passes while an unsigned catalog still fails its own
    // finding.
    if (!request.keyFile.empty()) {
        const std::string shown = WideToUtf8(services.files->ShownPath(request.keyFile));
        tessivon::Result<std::optional<std::string>> text =
            ReadTrustFile(*services.files, request.keyFile);
        // Folds three cases into one result, so that a single test below handles them: the read
        // error as it is, a missing file as an error of its own, or whatever parsing the key
        // gives.
        tessivon::Result<MinisignPublicKey> key =
            !text           ? tessivon::Result<MinisignPublicKey>(text.GetError())
            : !text.Value() ? tessivon::Result<MinisignPublicKey>(tessivon::Error(
                                  tessivon::ErrorKind::kGone, shown + ": nothing is there"))
                            : ParseMinisignPublicKey(*text.Value(), shown);
        if (!key) {
            terminal.Err("tessivon-updater: " + EscapeForTerminal(key.GetError().Message()) + "\n");
            return kExitFailed;
        }
        keys.push_back(key.Value());
    } else {
        WString configFolder;
        configFolder = services.system->ConfigFolder().ValueOr(WString());
        tessivon::Result<std::optional<FirmwareTrust>> trust =
            ReadFirmwareTrust(*services.files, configFolder);
        // Ends the run instead of going on without keys, since an empty key list would report the
        // catalog's signature as unchecked and passed.
        if (!trust) {
            terminal.Err("tessivon-updater: " + EscapeForTerminal(trust.GetError().Message()) +
                         "\n");
            return kExitFailed;
        }
        // With no trust configured the keys stay empty and signatures are not required; sizes and
        // digests are still checked.
        if (trust.Value()) {
            keys = trust.Value()->keys;
            requireSignature = trust.Value()->config.requireSignature;
        }
    }
    const std::vector<Finding> findings =
        CatalogFindings(*services.files, request.folder, keys, requireSignature);
    terminal.Out(request.json ? FindingsDocument(findings) : FindingsText(findings));
    return AllPassed(findings) ? kExitUpdated : kExitFailed;
}
