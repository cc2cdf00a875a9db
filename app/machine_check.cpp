/*
 * Examines how this machine is set up for the updater and reports the result as a list of
 * findings, each passed or failed with a fix. CheckMachine makes one MachineCheck, whose steps
 * append to a shared list in a fixed order: data folder, printer access, printers, language file,
 * configuration. The access step must precede the printers, because it notes the fix that a
 * printer refused for lack of rights then shows. FindingsText and FindingsDocument write the same
 * list for people and for scripts, and AllPassed reduces it to the verdict behind the exit code.
 */
#include "app/machine_check.h"

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <utility>

#include "app/catalog_commands.h"
#include "app/hand_off.h"
#include "common/terminal_text.h"
#include "localization/line_reader.h"
#include "localization/translation_table.h"
#include "update/firmware_trust.h"  // and the key and policy parsers it reads with
#include "update/result_file.h"

namespace {

using platform::ErrorKind;
using platform::Status;

// Leaves `fix` empty and `subject` unset; a caller that reports on one of several like things sets
// the subject afterwards.
Finding Pass(std::string id, std::string detail) {
    Finding finding;
    finding.id = std::move(id);
    finding.ok = true;
    finding.detail = std::move(detail);
    return finding;
}

// Does not set `ok`, so it relies on a new Finding starting out as not passed.
Finding Fail(std::string id, std::string detail, std::string fix) {
    Finding finding;
    finding.id = std::move(id);
    finding.detail = std::move(detail);
    finding.fix = std::move(fix);
    return finding;
}

// The system's words for a failure, without what the caller says anyway.
std::string Reason(const Status& status) {
    // Call it with a failed status only: the error is read without a test. Where the system gave
    // no words, the name of the error's kind stands in, so the text around it does not end up with
    // an empty pair of brackets.
    const std::string& words = status.GetError().Message();
    return words.empty() ? tessivon::KindName(status.GetError().Kind()) : words;
}

class MachineCheck {
public:
    // The three services are dereferenced here and kept as references: none may be null, and they
    // must outlive this object. The message boxes are not needed.
    explicit MachineCheck(const platform::Services& services)
        : m_files(*services.files), m_system(*services.system), m_printers(*services.printers) {}

    // Good for one call per object, as the list is moved out at the end. The order of the steps is
    // the order of the report.
    std::vector<Finding> Run() {
        CheckDataFolder();
        CheckPrinterAccess();
        CheckPrinters();
        CheckLanguageFile();
        CheckConfiguration();
        return std::move(m_findings);
    }

private:
    // Findings are kept in UTF-8, with paths in the form the file system shows to users.
    std::string Shown(const WString& path) const { return WideToUtf8(m_files.ShownPath(path)); }

    // The folder the data folder's files are in, without its separator.
    WString DataFolder() const {
        const WString folder = DataFolderPath(m_system);
        // DataFolderPath ends in a separator; the probe and the messages want the folder without
        // it, and whoever adds a file name must put one back.
        return folder.substr(0, folder.size() - 1);
    }

    void CheckDataFolder() {
        const WString folder = DataFolder();
        const std::string shown = Shown(folder);
        // The same probe as in ConsumeHandOff, so a folder that fails here is one where a real run
        // would refuse the hand-off. The kind of the failure picks the fix: a missing folder has
        // to be made, a forbidden one needs rights, and anything else is put down to the disk.
        const Status writable = m_files.ProbeWritable(folder);
        if (writable.Ok()) {
            m_findings.push_back(
                Pass("data-folder", "the data folder " + shown +
                                        " exists and this user can create and delete files in it"));
        } else if (writable.Is(ErrorKind::kGone)) {
            m_findings.push_back(Fail(
                "data-folder", "the data folder " + shown + " does not exist",
                "Reinstall the updater's package, which creates it, or ask an administrator to "
                "create it."));
        } else if (writable.Is(ErrorKind::kDenied)) {
            m_findings.push_back(Fail("data-folder",
                                      "the data folder " + shown +
                                          " exists, but this user cannot create and delete files "
                                          "in it (" +
                                          Reason(writable) + ")",
                                      WideToUtf8(m_files.WriteRightsFix())));
        } else {
            m_findings.push_back(
                Fail("data-folder",
                     "the data folder " + shown + " cannot take a file: " + Reason(writable),
                     "Make room on its disk, or make the disk writable."));
        }
    }

    void CheckPrinterAccess() {
        for (platform::AccessSetting& setting : m_printers.AccessSettings()) {
            // Keeps the first fix that a failed setting offers, for CheckPrinters to use. It has
            // to be copied before the fix is moved into the finding below. With two failed
            // settings offering fixes A and B, A is kept.
            if (!setting.ok && m_accessFix.empty()) m_accessFix = setting.fix;
            Finding finding;
            finding.id = std::move(setting.id);
            finding.ok = setting.ok;
            finding.detail = std::move(setting.detail);
            // A passed setting's fix is dropped, so that a fix goes only with something to mend.
            if (!setting.ok) finding.fix = std::move(setting.fix);
            m_findings.push_back(std::move(finding));
        }
    }

    void CheckPrinters() {
        const std::vector<platform::ListedPrinter> printers = m_printers.ListAll();
        if (printers.empty()) {
            m_findings.push_back(Fail("printer", "no card printer is attached",
                                      "Connect the printer by USB and switch it on."));
            return;
        }
        // One finding per printer, all under the id "printer"; the subject tells them apart.
        for (const platform::ListedPrinter& listed : printers) {
            const std::string serial = WideToUtf8(listed.printer.serial);
            std::string who = "the printer with serial " + (serial.empty() ? "(none)" : serial);
            who += listed.printer.installedName.empty()
                       ? " (no installed printer belongs to it)"
                       : " (installed as \"" + WideToUtf8(listed.printer.installedName) + "\")";
            Finding finding;
            if (listed.openable.Ok()) {
                finding = Pass("printer", who + " opens");
            } else {
                // The detail is left open after the colon and the fix empty: every case of the
                // switch must fill in both.
                finding = Fail("printer", who + " cannot be opened: ", "");
                switch (listed.openable.GetError().Kind()) {
                    case ErrorKind::kBusy:
                        finding.detail += "busy: another program is using it";
                        finding.fix = "Try again when that program (a print job, say) is done.";
                        break;
                    case ErrorKind::kDenied:
                        finding.detail += "permission denied: this user may not open it";
                        // A setting already found missing gives a more exact remedy than the
                        // general advice on rights, which serves when the access step found
                        // nothing to mend.
                        finding.fix = m_accessFix.empty()
                                          ? WideToUtf8(WString(m_printers.OpenRightsFix()))
                                          : m_accessFix;
                        break;
                    case ErrorKind::kGone:
                        finding.detail += "gone: it is no longer attached";
                        finding.fix = "Reconnect it and switch it on.";
                        break;
                    default:
                        finding.detail += Reason(listed.openable);
                        finding.fix = "Reconnect the printer and try again.";
                        break;
                }
            }
            // A printer without a serial gets an empty subject here, while the text above says
            // "(none)".
            finding.subject = serial;
            m_findings.push_back(std::move(finding));
        }
    }

    // The language file the calling program named in a hand-off that waits
    // in the data folder. The hand-off is read, never consumed.
    void CheckLanguageFile() {
        const WString handOffPath = DataFolder() + u"\\printer.txt";
        platform::InputFileResult opened =
            m_files.OpenReadNoFollow(handOffPath, platform::ShareMode::kShareAll);
        // Not a failure: without a hand-off there is no language file to look for.
        if (!opened) {
            m_findings.push_back(
                Pass("language-file",
                     "no hand-off is waiting in the data folder: the printer-management program "
                     "names its language file when it starts the updater"));
            return;
        }
        // As the hand-off flow reads it: lines 2 and 3.
        WString lines[3];
        LineReader reader(opened.Value().get());
        for (WString& line : lines) {
            if (reader.AtEnd()) break;
            LineReader::Line read = reader.Next(kMaxHandOffLineChars);
            line = Latin1ToWide(read.bytes);
            if (read.truncated) break;
        }
        // The reader works on this file through a plain pointer and must not be used from here on.
        opened.Value().reset();
        const WString languageFile = lines[2] + kLanguageFileName;
        const std::string shown = Shown(languageFile);
        // Tested before the table is loaded, so that a file that cannot be read is not reported as
        // one that lacks the language's section.
        if (const Status readable = m_files.CheckReadable(languageFile); !readable.Ok()) {
            m_findings.push_back(Fail("language-file",
                                      "the language file " + shown +
                                          " that the waiting hand-off names cannot be read (" +
                                          Reason(readable) + ")",
                                      "Reinstall the printer-management program, which installs "
                                      "it; the updater speaks English until then."));
            return;
        }
        TranslationTable table;
        // Load is given the line as written, last character included; only the name shown to the
        // user is shortened, so a line of seven characters shows a name of six.
        table.Load(m_files, lines[1], languageFile);
        const std::string language =
            lines[1].empty() ? std::string() : WideToUtf8(lines[1].substr(0, lines[1].size() - 1));
        // The program's own texts are English: that needs no section.
        const bool english = AsciiUpper(Latin1ToWide(language)) == u"ENGLISH";
        // A missing section counts only when a language was named and it is not English.
        if (!lines[1].empty() && !table.HasSection() && !english) {
            m_findings.push_back(
                Fail("language-file",
                     "the language file " + shown + " has no section [" + language + "]",
                     "Reinstall the printer-management program, or choose one of the languages the "
                     "file has; the updater speaks English until then."));
            return;
        }
        // Also reached without a section, when no language was named or it is English; the section
        // is then left out of the sentence.
        std::string detail = "the language file " + shown + " is readable";
        if (table.HasSection()) detail += " and has the section [" + language + "]";
        m_findings.push_back(Pass("language-file", detail));
    }

    void CheckConfiguration() {
        // A system that cannot name its folder is treated like one that has none.
        const WString folder = m_system.ConfigFolder().ValueOr(WString());
        if (folder.empty()) {
            m_findings.push_back(Pass("config-folder",
                                      "this system has no configuration folder: firmware is sent "
                                      "without a signature check"));
            return;
        }
        const std::string shown = Shown(folder);
        // The listing serves as a test only, its names are not used: it tells a folder that is
        // absent, which is a valid setup without keys, from one that is there but closed to this
        // user, which stops updates.
        const tessivon::Result<std::vector<WString>> inFolder = m_files.ListFiles(folder);
        if (!inFolder && inFolder.GetError().Kind() == ErrorKind::kGone) {
            m_findings.push_back(
                Pass("config-folder", "the configuration folder " + shown +
                                          " is not there: no key is trusted, firmware is sent "
                                          "without a signature check"));
            return;
        }
        if (!inFolder) {
            m_findings.push_back(Fail("config-folder",
                                      "the configuration folder " + shown +
                                          " cannot be read: " + inFolder.GetError().Message(),
                                      "Ask an administrator to let every user read it; no "
                                      "update can be made until then."));
            return;
        }
        m_findings.push_back(
            Pass("config-folder", "the configuration folder " + shown + " is there"));

        // Both checks run before the policy is looked at, so faulty key files are reported even
        // when updater.conf cannot be taken.
        std::optional<UpdaterConfig> config = CheckUpdaterConfig(folder);
        const std::size_t keys = CheckTrustedKeys(folder);
        if (!config) return;  // its own finding says that nothing will be sent
        const std::string trusted = std::to_string(keys) + (keys == 1 ? " key" : " keys");
        // Policy and number of keys make four cases, and only a required signature with no key to
        // verify it fails. Not required with two keys, for example, passes: unsigned firmware is
        // sent, but a signature beside it must be by one of the two.
        if (config->requireSignature && keys == 0) {
            m_findings.push_back(
                Fail("signature-policy",
                     "require_signature = true, but no key is trusted: every update is refused",
                     "Put the firmware publisher's public key (a minisign .pub file) into " +
                         Shown(folder + u"\\" + kTrustedKeysFolder) +
                         ", or set require_signature = false in " +
                         Shown(folder + u"\\" + kUpdaterConfigFile) + "."));
        } else if (config->requireSignature) {
            m_findings.push_back(Pass("signature-policy",
                                      "require_signature = true: only firmware signed by one of "
                                      "the " +
                                          trusted + " trusted is sent"));
        } else if (keys > 0) {
            m_findings.push_back(Pass("signature-policy",
                                      "require_signature = false: a signature beside the firmware "
                                      "must be by one of the " +
                                          trusted + " trusted; unsigned firmware is sent"));
        } else {
            m_findings.push_back(Pass("signature-policy",
                                      "require_signature = false and no key is trusted: firmware "
                                      "is sent without a signature check"));
        }
        // Reached only with a policy that could be read; the early return above skips the catalog
        // otherwise.
        CheckConfiguredCatalog(folder);
    }

    // The catalog updater.conf names, as `update --all` will take it: its
    // signature under the policy, each file and, where required, each
    // signature. Only when the configuration itself could be read (its
    // own findings say why not).
    void CheckConfiguredCatalog(const WString& folder) {
        // Reads the configuration again, now as a whole: the steps before gave findings and a
        // count of keys, while the catalog check needs the keys themselves.
        tessivon::Result<std::optional<FirmwareTrust>> trust = ReadFirmwareTrust(m_files, folder);
        // Leaves without a finding when the configuration cannot be taken, when there is none, or
        // when it names no catalog.
        if (!trust || !trust.Value() || trust.Value()->config.catalogFolder.empty()) return;
        const FirmwareTrust& configured = *trust.Value();
        std::vector<Finding> found =
            CatalogFindings(m_files, Utf8ToWide(configured.config.catalogFolder), configured.keys,
                            configured.config.requireSignature);
        // The catalog's findings join the common list, so a failed one also turns the overall
        // verdict.
        for (Finding& finding : found) m_findings.push_back(std::move(finding));
    }

    // A file of the configuration that is there but cannot be read stops
    // every update, as a malformed one does.
    static std::string UnreadableFix(const std::string& shown) {
        return "Make " + shown +
               " a plain file of a few lines that every user may read (not a link that leads "
               "nowhere, a folder or a pipe), or remove it. No update is made until then.";
    }

    // The policy; nothing when updater.conf cannot be taken (said as a
    // finding).
    std::optional<UpdaterConfig> CheckUpdaterConfig(const WString& folder) {
        const WString path = folder + u"\\" + kUpdaterConfigFile;
        const std::string shown = Shown(path);
        const std::string fix =
            "Correct " + shown +
            ": it holds lines \"require_signature = true\" or \"require_signature = false\" "
            "and \"catalog = FOLDER\", blank lines and comments starting with #. No update is "
            "made until then.";
        // Three outcomes to keep apart: an error means the file is there but cannot be read, an
        // empty value that it is absent, and otherwise its text is parsed.
        tessivon::Result<std::optional<std::string>> text = ReadTrustFile(m_files, path);
        if (!text) {
            m_findings.push_back(
                Fail("updater-conf", text.GetError().Message(), UnreadableFix(shown)));
            return std::nullopt;
        }
        if (!text.Value()) {
            m_findings.push_back(
                Pass("updater-conf", shown + " is not there: require_signature = false"));
            // The finding just added promises require_signature = false, so this must stay the
            // default of UpdaterConfig.
            return UpdaterConfig();
        }
        tessivon::Result<UpdaterConfig> config = ParseUpdaterConfig(*text.Value(), shown);
        if (!config) {
            m_findings.push_back(Fail("updater-conf", config.GetError().Message(), fix));
            return std::nullopt;
        }
        m_findings.push_back(Pass("updater-conf", shown + " is well formed"));
        return config.Value();
    }

    // One finding per key file; the number of keys that are trusted.
    std::size_t CheckTrustedKeys(const WString& folder) {
        const WString keysFolder = folder + u"\\" + kTrustedKeysFolder;
        tessivon::Result<std::vector<WString>> names = m_files.ListFiles(keysFolder);
        if (!names) {
            // No folder means no keys. No finding is added for it, since the policy finding tells
            // what having none leads to.
            if (names.GetError().Kind() == ErrorKind::kGone) return 0;
            m_findings.push_back(
                Fail("trusted-keys",
                     Shown(keysFolder) + " cannot be read: " + names.GetError().Message(),
                     "Ask an administrator to let every user read it; no "
                     "update can be made until then."));
            return 0;
        }
        std::vector<WString> keyNames;
        const WString suffix = kPublicKeySuffix;
        for (const WString& name : names.Value()) {
            // The length is compared first: for a name shorter than the suffix the unsigned
            // subtraction would wrap and compare would throw. Other files in the folder are passed
            // over without a finding.
            if (name.size() >= suffix.size() &&
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
                keyNames.push_back(name);
            }
        }
        // Sorted so that the report does not depend on the order in which the system lists files.
        std::sort(keyNames.begin(), keyNames.end());
        std::size_t trusted = 0;
        for (const WString& name : keyNames) {
            const WString path = keysFolder + u"\\" + name;
            const std::string shown = Shown(path);
            const std::string fix = "Replace " + shown +
                                    " with the publisher's public key file as minisign wrote "
                                    "it, or remove it. No update is made until then.";
            Finding finding;
            tessivon::Result<std::optional<std::string>> text = ReadTrustFile(m_files, path);
            if (!text) {
                finding = Fail("trusted-key", text.GetError().Message(), UnreadableFix(shown));
            } else if (!text.Value()) {
                // The name was just listed, so a file that is absent now is a failure, unlike an
                // absent updater.conf.
                finding = Fail("trusted-key", shown + ": cannot be opened", fix);
            } else if (tessivon::Result<MinisignPublicKey> key =
                           ParseMinisignPublicKey(*text.Value(), shown);
                       !key) {
                finding = Fail("trusted-key", key.GetError().Message(), fix);
            } else {
                finding = Pass("trusted-key", shown + ": key " + KeyIdText(key.Value().keyId));
                // Counts only keys that parsed. Of three files with one malformed the result is 2,
                // while the malformed one still fails the check as a whole through its own
                // finding.
                ++trusted;
            }
            // The bare file name is enough to tell the key findings apart; the detail carries the
            // path.
            finding.subject = WideToUtf8(name);
            m_findings.push_back(std::move(finding));
        }
        return trusted;
    }

    platform::IFileSystem& m_files;
    platform::ISystem& m_system;
    platform::IPrinterDirectory& m_printers;
    std::string m_accessFix;  // what gives this user the printers, when something is missing
    // Shared by all steps, which only append to it; its order is the order of the output.
    std::vector<Finding> m_findings;
};

}  // namespace

std::vector<Finding> CheckMachine(const platform::Services& services) {
    return MachineCheck(services).Run();
}

bool AllPassed(const std::vector<Finding>& findings) {
    // True for an empty list as well.
    return std::all_of(findings.begin(), findings.end(),
                       [](const Finding& finding) { return finding.ok; });
}

std::string FindingsText(const std::vector<Finding>& findings) {
    std::string text;
    std::size_t failed = 0;
    for (const Finding& finding : findings) {
        // Both marks are six characters wide, so the ids line up.
        text += finding.ok ? "ok    " : "FAIL  ";
        // Details and fixes can hold printer names, paths and words from files, so they are
        // escaped before they reach a terminal. The JSON document needs no such step, as the
        // library does its own escaping.
        text += finding.id + ": " + EscapeForTerminal(finding.detail);
        if (!finding.ok) {
            text += ". Fix: " + EscapeForTerminal(finding.fix);
            ++failed;
        }
        text += "\n";
    }
    // The total counts findings, not steps: two printers and three keys add five. Two failures
    // among nine findings read "2 of 9 checks failed."
    text += failed == 0 ? "All " + std::to_string(findings.size()) + " checks passed.\n"
                        : std::to_string(failed) + " of " + std::to_string(findings.size()) +
                              " checks failed.\n";
    return text;
}

std::string FindingsDocument(const std::vector<Finding>& findings) {
    using nlohmann::json;
    json list = json::array();
    for (const Finding& finding : findings) {
        // Every finding has the same five fields: a missing subject and the fix of a passed
        // finding are written as null, so a script need not test whether a field exists.
        list.push_back({{"id", finding.id},
                        {"subject", finding.subject ? json(*finding.subject) : json(nullptr)},
                        {"ok", finding.ok},
                        {"detail", finding.detail},
                        {"fix", finding.ok ? json(nullptr) : json(finding.fix)}});
    }
    const bool passed = AllPassed(findings);
    // The exit_code field must stay the value CheckMachineCommand returns for the same findings.
    const json document{{"format", 1},
                        {"ok", passed},
                        {"findings", list},
                        {"exit_code", passed ? kExitUpdated : kExitFailed}};
    // With the library's default handling, dump throws on text that is not valid UTF-8. Names and
    // messages from the system may hold such bytes, so they are replaced by U+FFFD and the
    // document is still written.
    return document.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

int CheckMachineCommand(const platform::Services& services, ITerminal& terminal, bool json) {
    // Checked once, so the output and the exit code describe the same state even if a printer is
    // unplugged meanwhile.
    const std::vector<Finding> findings = CheckMachine(services);
    terminal.Out(json ? FindingsDocument(findings) : FindingsText(findings));
    // Failed findings are a normal result here: they are printed in full, and the code only tells
    // a script that something needs mending.
    return AllPassed(findings) ? kExitUpdated : kExitFailed;
}
