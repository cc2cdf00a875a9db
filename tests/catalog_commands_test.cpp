// The publisher's commands on disk: `catalog add` computes what a catalog
// entry must say and writes the catalog whole, refusing what would make it
// ambiguous; `catalog verify` finds a file that is not as its catalog says
// and checks the signatures minisign made.
#include "app/catalog_commands.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "tests/support/fake_terminal.h"
#include "tests/support/program_fixture.h"
#include "tests/support/signed_fixtures.h"

namespace {

using namespace testing_support;

// Runs both catalog commands on a folder named catalog under the work folder, with a terminal that
// keeps what is printed. A test lays files down through InCatalog, calls Add or Verify for the
// exit code, and then reads terminal.err, the catalog on disk or Findings to see what was done.
class CatalogCommandsTest : public ProgramTest {
protected:
    CatalogCommandsTest() {
        services.system = &system;
        system.configFolder = W("config");
        fs::create_directories(WorkFolder() / "catalog");
    }
    fs::path InCatalog(const std::string& name) const { return WorkFolder() / "catalog" / name; }
    // The file is handed over as written, so a test can name it with the catalog/ prefix or bare.
    // Returns the exit code: 0 when the entry was added, 1 when it was refused.
    int Add(const std::string& file, const std::string& version, const std::string& notes = "") {
        CatalogAddRequest request;
        request.folder = W("catalog");
        request.file = W(file);
        request.version = version;
        request.notes = notes;
        return AddToCatalog(services, terminal, request);
    }
    // Earlier output is dropped first because Findings parses all of terminal.out as one JSON
    // document; the output of two runs together would not parse.
    int Verify(const std::string& key = "") {
        CatalogVerifyRequest request;
        request.folder = W("catalog");
        request.keyFile = W(key);
        request.json = true;
        terminal.out.clear();
        return VerifyCatalog(services, terminal, request);
    }
    // Speaks for the last Verify. The tests rely on the order of the findings: index 1 is the
    // signature, index 2 the firmware file. The list is returned by value, so it outlives the
    // parsed document.
    nlohmann::json Findings() const { return nlohmann::json::parse(terminal.out)["findings"]; }

    FakeTerminal terminal;
};

TEST_F(CatalogCommandsTest, AddComputesTheEntryAndRefusesWhatWouldMakeTheCatalogAmbiguous) {
    // A publisher's catalog with a key this version does not know: kept.
    WriteFile(InCatalog("catalog.json"),
              R"({"format": 1, "mirror": "b", "firmware": [{"family": "E", "version": "E2.9",
              "file": "old.bin", "size": 3, "sha256": ")" +
                  std::string(64, 'a') + "\"}]}");
    // The size 14 and the digest expected below belong to exactly this text; a change here needs
    // both worked out anew.
    WriteFile(InCatalog("E2.10.bin"), "firmware bytes");
    // The file does exist, one folder up, so its refusal is about where it lies and not about a
    // missing file.
    WriteFile(WorkFolder() / "elsewhere.bin", "other bytes");

    ASSERT_EQ(Add("catalog/E2.10.bin", "E2.10", "Fixes the ribbon count"), 0) << terminal.err;
    const nlohmann::json written = nlohmann::json::parse(*ReadFile(InCatalog("catalog.json")));
    EXPECT_EQ(written["mirror"], "b");
    ASSERT_EQ(written["firmware"].size(), 2u);
    // The new entry comes after the one already there, hence index 1.
    const nlohmann::json& added = written["firmware"][1];
    EXPECT_EQ(added["family"], "E");
    EXPECT_EQ(added["version"], "E2.10");
    EXPECT_EQ(added["file"], "E2.10.bin");
    EXPECT_EQ(added["size"], 14);
    // sha256sum of "firmware bytes"
    EXPECT_EQ(added["sha256"], "dbf1bce8c5e41be6f0c17880b1ed3033714b384b2c2232b1c7b4f3fda822b6ce")
        << "as sha256sum computes it";
    EXPECT_EQ(added["notes"], "Fixes the ribbon count");

    // Taken after the one successful add. Each refusal is compared with these bytes, so even a
    // rewrite with equal content in another layout would fail.
    const std::string before = *ReadFile(InCatalog("catalog.json"));
    struct Refusal {
        const char* file;
        const char* version;
        const char* said;
    };
    for (const Refusal& refusal : {
             Refusal{"E2.10.bin", "E2.10", "already has version E2.10"},
             Refusal{"E2.10.bin", "E2.11", "already names E2.10.bin for version E2.10"},
             Refusal{"E2.10.bin", "A1.00", "of another family"},
             Refusal{"elsewhere.bin", "E2.12", "copy it there first"},
             Refusal{"E2.10.bin", "2.12", "is not a family letter"},
         }) {
        SCOPED_TRACE(refusal.said);
        // Without this, the message of an earlier refusal could satisfy the search below.
        terminal.err.clear();
        EXPECT_EQ(Add(refusal.file, refusal.version), 1);
        EXPECT_NE(terminal.err.find(refusal.said), std::string::npos) << terminal.err;
        EXPECT_EQ(*ReadFile(InCatalog("catalog.json")), before) << "nothing was changed";
    }
}

// The steps build on each other in one folder: intact and signed, no key, wrong key, one bit
// changed, one byte too long, file gone.
TEST_F(CatalogCommandsTest, VerifyFindsAFileNotAsItsCatalogSaysAndChecksTheSignatures) {
    WriteFile(InCatalog("catalog.json"), Fixture("catalog.json"));
    WriteFile(InCatalog("catalog.json.minisig"), Fixture("catalog.json.minisig"));
    WriteFile(InCatalog("firmware.bin"), Fixture("firmware.bin"));
    WriteFile(WorkFolder() / "trusted.pub", Fixture("trusted.pub"));
    WriteFile(WorkFolder() / "other.pub", Fixture("other.pub"));

    EXPECT_EQ(Verify("trusted.pub"), 0) << terminal.out;
    EXPECT_EQ(Verify(), 0) << "no key anywhere: the files are still checked";
    // A signature that could not be checked is reported in words but does not turn the exit code
    // into 1.
    EXPECT_EQ(Findings()[1]["detail"], "not checked: no key given and none trusted");

    EXPECT_EQ(Verify("other.pub"), 1) << "signed by a key that is not the one given";
    EXPECT_FALSE(Findings()[1]["ok"]);

    std::string changed = Fixture("firmware.bin");
    // Flipping the lowest bit of one byte keeps the length, so the digest is what gives the change
    // away.
    changed[0] = static_cast<char>(changed[0] ^ 1);
    WriteFile(InCatalog("firmware.bin"), changed);
    EXPECT_EQ(Verify("trusted.pub"), 1);
    EXPECT_NE(Findings()[2]["detail"].get<std::string>().find("its SHA-256 is"), std::string::npos);

    // Now length and digest are both wrong, and the finding is expected to speak of the length.
    WriteFile(InCatalog("firmware.bin"), changed + "x");
    EXPECT_EQ(Verify("trusted.pub"), 1);
    EXPECT_NE(Findings()[2]["detail"].get<std::string>().find("bytes, the catalog says"),
              std::string::npos);

    // A missing file still gets its finding, under the version of its entry.
    fs::remove(InCatalog("firmware.bin"));
    EXPECT_EQ(Verify("trusted.pub"), 1);
    EXPECT_EQ(Findings()[2]["subject"], "E2.10");
}

}  // namespace
