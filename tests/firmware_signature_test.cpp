// Firmware checked against the administrator's trusted keys before a byte of
// it is sent: in the attempt itself, and as the dialog and `update` tell it.
// The signatures are made by the real minisign at build time
// (tests/support/make-signed-firmware.sh).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/printer_commands.h"
#include "app/update_dialog.h"
#include "link/printer_link.h"
#include "protocol/message_protocol.h"
#include "tests/support/attempt_fixture.h"
#include "tests/support/fake_terminal.h"
#include "tests/support/signed_fixtures.h"
#include "update/firmware_trust.h"
#include "update/history.h"
#include "update/update_attempt.h"

namespace {

using namespace testing_support;
using platform::sim::SimPrinter;
namespace control = platform::control;

// The key id minisign printed on the key's first line.
std::string PrintedKeyId(const std::string& publicKeyText) {
    const std::string line = publicKeyText.substr(0, publicKeyText.find('\n'));
    return line.substr(line.rfind(' ') + 1);
}

// `text` with its line `index` (from 0) replaced.
std::string WithLine(const std::string& text, int index, const std::string& line) {
    std::size_t start = 0;
    for (int i = 0; i < index; ++i) start = text.find('\n', start) + 1;
    const std::size_t end = text.find('\n', start);
    return text.substr(0, start) + line + text.substr(end);
}

std::string LineOf(const std::string& text, int index) {
    std::size_t start = 0;
    for (int i = 0; i < index; ++i) start = text.find('\n', start) + 1;
    return text.substr(start, text.find('\n', start) - start);
}

// A terminal that says yes and keeps what it was told.
// Answers yes.
struct Terminal : FakeTerminal {
    Terminal() { answer = true; }
};

// The party of an attempt: answers yes, remembers what the signature said.
struct Party : IAttemptProgress, IAttemptQuestions {
    void SignatureAccepted(const std::string& signature, const std::string&,
                           const std::string&) override {
        accepted.push_back(signature);
    }
    void Summed(const AttemptFigures&) override { ++summed; }
    void Transfer(platform::ProgressPhase, std::uint64_t, std::uint64_t) override {}
    void Restarted() override {}
    void FileCloseFailed() override {}
    bool MaySend(const AttemptFigures&) override {
        ++questions;
        return true;
    }
    std::vector<std::string> accepted;
    int summed = 0;
    int questions = 0;
};

// A configuration folder ("config", beside the firmware in the current
// folder) and firmware signed by minisign.
class SignedFirmwareTest : public ProgramTest {
public:  // for the case table
    fs::path ConfigFolder() const { return WorkFolder() / "config"; }
    void TrustKey(const std::string& fileName, const std::string& text) {
        fs::create_directories(ConfigFolder() / "trusted-keys");
        WriteFile(ConfigFolder() / "trusted-keys" / fileName, text);
    }
    void WriteConfig(const std::string& text) {
        fs::create_directories(ConfigFolder());
        WriteFile(ConfigFolder() / "updater.conf", text);
    }
    // The firmware and its signature as "fw.bin" and "fw.bin.minisig".
    void PlaceFirmware(const std::string& firmware, const std::string& signature) {
        WriteFirmware("fw.bin", firmware);
        if (!signature.empty()) WriteFirmware("fw.bin.minisig", signature);
    }
    // Nothing of the firmware reached the printer: no transfer began.
    static bool NothingSent(const SimPrinter& printer, const std::string& firmware) {
        return printer.Received().find("FRM") == std::string::npos &&
               printer.Received().find(firmware.substr(0, 64)) == std::string::npos &&
               !printer.UpgradeOrdered();
    }
};

class SignatureAttemptTest : public AttemptFixture<SignedFirmwareTest, Party> {
protected:
    SignatureAttemptTest() { request.configFolder = W("config"); }
};

struct SignatureCase {
    const char* name;
    // Arranges the configuration, the firmware and its signature.
    std::function<void(SignedFirmwareTest&)> arrange;
    AttemptEnd end;
    const char* signature;   // the history's "signature" field
    const char* reasonCode;  // "" for an update
    const char* reasonPart;  // part of the reason ("" when updated)
};

void PrintTo(const SignatureCase& c, std::ostream* os) { *os << c.name; }

class SignatureCaseTest : public SignatureAttemptTest,
                          public ::testing::WithParamInterface<SignatureCase> {};

TEST_P(SignatureCaseTest, EndsBeforeAnythingIsSentUnlessTrusted) {
    const SignatureCase& c = GetParam();
    c.arrange(*this);
    const std::string firmware = ReadFile(WorkFolder() / "fw.bin").value_or("");

    const AttemptResult result = Run();
    EXPECT_EQ(result.end, c.end) << result.recorded.reason;
    const std::vector<HistoryEntry> lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(result.recorded, lines[0]);
    EXPECT_EQ(lines[0].signature, c.signature);
    // Every end has a code; an update's is "updated".
    EXPECT_EQ(lines[0].reasonCode, result.Updated() ? std::string("updated") : c.reasonCode);
    EXPECT_NE(lines[0].reason.find(c.reasonPart), std::string::npos) << lines[0].reason;
    if (result.Updated()) {
        EXPECT_TRUE(printer.UpgradeOrdered());
        EXPECT_EQ(party.questions, 1);
    } else {
        EXPECT_EQ(lines[0].outcome, kOutcomeRefused);
        EXPECT_TRUE(NothingSent(printer, firmware)) << "a refused firmware reached the wire";
        EXPECT_EQ(party.summed, 0) << "a refused firmware is not offered";
        EXPECT_EQ(party.questions, 0);
    }
}

void TrustedKeyAndSigned(SignedFirmwareTest& t) {
    t.TrustKey("trusted.pub", Fixture("trusted.pub"));
    t.PlaceFirmware(Fixture("firmware.bin"), Fixture("firmware.bin.minisig"));
}

// Without a configuration a signature is not even read: one that would not
// verify changes nothing.
void SignedByAnotherKey(SignedFirmwareTest& t) {
    t.PlaceFirmware(Fixture("firmware.bin"), Fixture("firmware.bin.other.minisig"));
}

void EmptyKeysFolder(SignedFirmwareTest& t) {
    std::filesystem::create_directories(t.ConfigFolder() / "trusted-keys");
    SignedByAnotherKey(t);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SignatureCaseTest,
    ::testing::Values(
        SignatureCase{"Good", TrustedKeyAndSigned, AttemptEnd::kUpdated, kSignatureVerified, "",
                      ""},
        SignatureCase{"GoodLegacy",
                      [](SignedFirmwareTest& t) {
                          t.TrustKey("trusted.pub", Fixture("trusted.pub"));
                          t.PlaceFirmware(Fixture("small.bin"), Fixture("small.bin.minisig"));
                      },
                      AttemptEnd::kUpdated, kSignatureVerified, "", ""},
        SignatureCase{"OneFirmwareByteChanged",
                      [](SignedFirmwareTest& t) {
                          TrustedKeyAndSigned(t);
                          std::string firmware = Fixture("firmware.bin");
                          firmware[50000] = static_cast<char>(firmware[50000] ^ 1);
                          t.PlaceFirmware(firmware, Fixture("firmware.bin.minisig"));
                      },
                      AttemptEnd::kSignatureInvalid, kSignatureInvalid, "signature-invalid",
                      "does not match the file"},
        SignatureCase{"LegacyOneFirmwareByteChanged",
                      [](SignedFirmwareTest& t) {
                          t.TrustKey("trusted.pub", Fixture("trusted.pub"));
                          std::string firmware = Fixture("small.bin");
                          firmware[0] = static_cast<char>(firmware[0] ^ 1);
                          t.PlaceFirmware(firmware, Fixture("small.bin.minisig"));
                      },
                      AttemptEnd::kSignatureInvalid, kSignatureInvalid, "signature-invalid",
                      "does not match the file"},
        SignatureCase{"SignatureChanged",
                      [](SignedFirmwareTest& t) {
                          TrustedKeyAndSigned(t);
                          // One base64 digit of the signature itself changed.
                          const std::string good = Fixture("firmware.bin.minisig");
                          std::string line = LineOf(good, 1);
                          line[60] = line[60] == 'A' ? 'B' : 'A';
                          t.PlaceFirmware(Fixture("firmware.bin"), WithLine(good, 1, line));
                      },
                      AttemptEnd::kSignatureInvalid, kSignatureInvalid, "signature-invalid",
                      "does not match the file"},
        SignatureCase{"UntrustedKey",
                      [](SignedFirmwareTest& t) {
                          t.TrustKey("trusted.pub", Fixture("trusted.pub"));
                          t.PlaceFirmware(Fixture("firmware.bin"),
                                          Fixture("firmware.bin.other.minisig"));
                      },
                      AttemptEnd::kSignatureUntrusted, kSignatureUntrusted, "signature-untrusted",
                      "not among the trusted keys"},
        SignatureCase{"TrustedCommentChanged",
                      [](SignedFirmwareTest& t) {
                          TrustedKeyAndSigned(t);
                          t.PlaceFirmware(Fixture("firmware.bin"),
                                          WithLine(Fixture("firmware.bin.minisig"), 2,
                                                   "trusted comment: E9.99 for the E family"));
                      },
                      AttemptEnd::kSignatureInvalid, kSignatureInvalid, "signature-invalid",
                      "trusted comment was changed"},
        SignatureCase{"MissingWithThePolicy",
                      [](SignedFirmwareTest& t) {
                          t.TrustKey("trusted.pub", Fixture("trusted.pub"));
                          t.WriteConfig("# signed firmware only\nrequire_signature = true\n");
                          t.PlaceFirmware(Fixture("firmware.bin"), "");
                      },
                      AttemptEnd::kSignatureMissing, kSignatureMissing, "signature-missing",
                      "\"fw.bin\" has no signature, and one is required"},
        SignatureCase{"MissingWithoutThePolicy",
                      [](SignedFirmwareTest& t) {
                          t.TrustKey("trusted.pub", Fixture("trusted.pub"));
                          t.WriteConfig("require_signature = false\n");
                          t.PlaceFirmware(Fixture("firmware.bin"), "");
                      },
                      AttemptEnd::kUpdated, kSignatureUnsigned, "", ""},
        SignatureCase{"MalformedKeyFile",
                      [](SignedFirmwareTest& t) {
                          TrustedKeyAndSigned(t);
                          t.TrustKey("broken.pub", WithLine(Fixture("trusted.pub"), 1, "RWQ!"));
                      },
                      AttemptEnd::kTrustUnreadable, "", "configuration-invalid",
                      "broken.pub, line 2"},
        SignatureCase{"MalformedConfig",
                      [](SignedFirmwareTest& t) {
                          TrustedKeyAndSigned(t);
                          t.WriteConfig("\nrequire_signature = sometimes\n");
                      },
                      AttemptEnd::kTrustUnreadable, "", "configuration-invalid",
                      "updater.conf, line 2"},
        SignatureCase{"NoConfigurationAsBefore", SignedByAnotherKey, AttemptEnd::kUpdated, "", "",
                      ""},
        SignatureCase{"EmptyConfigurationAsBefore", EmptyKeysFolder, AttemptEnd::kUpdated, "", "",
                      ""}),
    [](const ::testing::TestParamInfo<SignatureCase>& info) { return info.param.name; });

TEST_F(SignatureAttemptTest, VerifiedRecordsKeyIdAndTrustedComment) {
    TrustedKeyAndSigned(*this);
    const AttemptResult result = Run();
    ASSERT_TRUE(result.Updated()) << result.recorded.reason;
    EXPECT_EQ(result.recorded.signatureKeyId, PrintedKeyId(Fixture("trusted.pub")));
    EXPECT_EQ(result.recorded.trustedComment, "E2.10 for the E family");
    EXPECT_EQ(party.accepted, std::vector<std::string>{kSignatureVerified});
    // The line written reads back with them.
    EXPECT_EQ(Lines().at(0).trustedComment, "E2.10 for the E family");
}

// Bytes that keep the file's length, times and byte sum (two bytes swapped,
// the modification time set back) but are not the bytes verified: only the
// second hash of the transfer tells them apart.
TEST_F(SignatureAttemptTest, FileRewrittenBetweenThePassesGetsNoUpgrade) {
    TrustedKeyAndSigned(*this);
    std::string swapped = Fixture("firmware.bin");
    ASSERT_NE(swapped[10], swapped[11]);
    std::swap(swapped[10], swapped[11]);
    const fs::path firmwarePath = WorkFolder() / "fw.bin";
    platform::sim::FaultyFileSystem::Faults rewrite;
    rewrite.onRewind = [&] {
        const fs::file_time_type modified = fs::last_write_time(firmwarePath);
        std::fstream out(firmwarePath, std::ios::binary | std::ios::in | std::ios::out);
        out.write(swapped.data(), static_cast<std::streamsize>(swapped.size()));
        out.close();
        fs::last_write_time(firmwarePath, modified);
    };
    files.SetFaults(W("fw.bin"), rewrite);

    const AttemptResult result = Run();
    EXPECT_EQ(result.end, AttemptEnd::kFileChanged) << result.recorded.reason;
    EXPECT_FALSE(printer.UpgradeOrdered());
    EXPECT_EQ(printer.Received().find("UPG"), std::string::npos);
}

// Without any trust configured, bytes swapped in place between the sum and
// the transfer keep the length and the byte sum; the transfer's digest,
// which follows the order, tells them apart: no "UPG" for bytes that were
// never summed. Once through the file layer alone (the stamp unchanged),
// once on the disk with the modification time set back (the change time
// tells it).
class SwappedBytesTest : public SignatureAttemptTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SwappedBytesTest, WithoutTrustGetNoUpgrade) {
    const bool onTheDisk = GetParam();
    std::string firmware = Fixture("firmware.bin");
    ASSERT_NE(firmware[10], firmware[11]);
    PlaceFirmware(firmware, "");
    const fs::path firmwarePath = WorkFolder() / "fw.bin";
    platform::sim::FaultyFileSystem::Faults swap;
    if (onTheDisk) {
        swap.onRewind = [&] {
            std::string swapped = firmware;
            std::swap(swapped[10], swapped[11]);
            const fs::file_time_type modified = fs::last_write_time(firmwarePath);
            std::fstream out(firmwarePath, std::ios::binary | std::ios::in | std::ios::out);
            out.write(swapped.data(), static_cast<std::streamsize>(swapped.size()));
            out.close();
            fs::last_write_time(firmwarePath, modified);
        };
    } else {
        swap.bytesSwappedAfterRewind = 10;
    }
    files.SetFaults(W("fw.bin"), swap);

    const AttemptResult result = Run();
    EXPECT_EQ(result.end, AttemptEnd::kFileChanged) << result.recorded.reason;
    EXPECT_FALSE(printer.UpgradeOrdered());
    EXPECT_EQ(printer.Received().find("UPG"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Ways, SwappedBytesTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "RewrittenOnTheDisk" : "ReadSwapped");
                         });

TEST_F(SignedFirmwareTest, OnlyThePubFilesOfTheKeysFolderAreKeys) {
    // A stray file beside the keys is not read: it would be malformed.
    TrustKey("trusted.pub", Fixture("trusted.pub"));
    TrustKey("other.pub.bak", "not a key");
    TrustKey("README", "not a key");
    const auto trust = ReadFirmwareTrust(files, W("config"));
    ASSERT_TRUE(trust.Ok()) << trust.GetError().Message();
    ASSERT_TRUE(trust.Value());
    EXPECT_EQ(trust.Value()->keys.size(), 1u);
    EXPECT_FALSE(trust.Value()->config.requireSignature);
}

// As `update` and the dialog tell it.
class SignatureFrontTest : public SignedFirmwareTest {
protected:
    SignatureFrontTest() {
        services.printers = &simPrinters;
        system.configFolder = W("config");
    }
};

TEST_F(SignatureFrontTest, UpdateCommandGivesReasonCodesAndTheSignature) {
    struct Case {
        const char* name;
        const char* signatureFile;
        int exitCode;
        const char* reasonCode;  // nullptr: none in the document
        const char* said;
    } cases[] = {
        {"verified", "firmware.bin.minisig", kExitUpdated, nullptr,
         "trusted comment: E2.10 for the E family"},
        {"untrusted", "firmware.bin.other.minisig", kExitFailed, "signature-untrusted",
         "not among the trusted keys"},
    };
    TrustKey("trusted.pub", Fixture("trusted.pub"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NewSession();
        SimPrinter& printer = AddPrinter("Card Printer " + std::string(c.name), c.name, "E1.05");
        PlaceFirmware(Fixture("firmware.bin"), Fixture(c.signatureFile));
        UpdateRequest request;
        request.printerName = W("Card Printer " + std::string(c.name));
        request.firmwareFile = W("fw.bin");
        request.offer = "E2.10";
        request.yes = true;
        for (const bool json : {false, true}) {
            Terminal terminal;
            request.json = json;
            EXPECT_EQ(UpdatePrinter(services, terminal, request), c.exitCode) << terminal.err;
            if (!json) {
                EXPECT_NE((terminal.out + terminal.err).find(c.said), std::string::npos)
                    << terminal.out << terminal.err;
                continue;
            }
            const nlohmann::json document = nlohmann::json::parse(terminal.out);
            if (c.reasonCode == nullptr) {
                EXPECT_EQ(document["reason_code"], "updated");
                EXPECT_EQ(document["signature"], "verified");
                EXPECT_EQ(document["signature_key_id"], PrintedKeyId(Fixture("trusted.pub")));
                EXPECT_EQ(document["trusted_comment"], "E2.10 for the E family");
            } else {
                EXPECT_EQ(document["reason_code"], c.reasonCode);
                EXPECT_NE(document["reason"].get<std::string>().find("\"fw.bin\""),
                          std::string::npos);
                EXPECT_FALSE(printer.UpgradeOrdered());
                EXPECT_EQ(printer.Received().find("FRM"), std::string::npos);
            }
        }
    }
}

TEST_F(SignatureFrontTest, UpdateCommandSaysTheFirmwareIsUnsigned) {
    TrustKey("trusted.pub", Fixture("trusted.pub"));
    AddPrinter("Card Printer 1", "SIM0001", "E1.05");
    PlaceFirmware(Fixture("firmware.bin"), "");
    UpdateRequest request;
    request.printerName = W("Card Printer 1");
    request.firmwareFile = W("fw.bin");
    request.offer = "E2.10";
    request.yes = true;
    Terminal terminal;
    EXPECT_EQ(UpdatePrinter(services, terminal, request), kExitUpdated) << terminal.err;
    EXPECT_NE(terminal.out.find("the firmware is unsigned"), std::string::npos) << terminal.out;
}

TEST_F(SignatureFrontTest, DialogRefusalNamesTheFileAndCancels) {
    TrustKey("trusted.pub", Fixture("trusted.pub"));
    SimPrinter& printer = AddPrinter("CardPrinter", "SIM0001", "E1.05");
    WriteHandOffFor("CardPrinter");
    WriteUpdateFile("E2.10\r\nfw.bin\r\n");
    PlaceFirmware(Fixture("firmware.bin"), Fixture("firmware.bin.other.minisig"));
    dialogs.QueueCommand(control::kUpdate);
    EXPECT_EQ(RunProgram(), std::nullopt);

    const std::vector<std::string> texts = BoxTexts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find("\"fw.bin\""), std::string::npos) << texts[0];
    EXPECT_NE(texts[0].find("not among the trusted keys"), std::string::npos) << texts[0];
    EXPECT_EQ(ResultFile(), "CardPrinter~cancelled");
    EXPECT_TRUE(NothingSent(printer, Fixture("firmware.bin")));
    EXPECT_EQ(dialogs.WaitCursorDepth(), 0);
}

}  // namespace
