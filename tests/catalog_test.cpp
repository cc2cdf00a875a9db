// The firmware catalog and the order of firmware versions.
#include "catalog/catalog.h"

#include <gtest/gtest.h>

#include <string>

#include "catalog/firmware_version.h"
#include "trust/sha256.h"

namespace {

// Gives -1, 0 or 1, or nothing when the two families differ. A text that does not parse also gives
// nothing but fails the test on the way, so a caller expecting nothing cannot mistake a bad
// version for a foreign family.
std::optional<int> Order(const char* a, const char* b) {
    const auto left = ParseFirmwareVersion(a);
    const auto right = ParseFirmwareVersion(b);
    EXPECT_TRUE(left && right) << a << " " << b;
    if (!left || !right) return std::nullopt;
    return CompareVersions(*left, *right);
}

TEST(FirmwareVersionTest, NumbersCompareInOrderWithinOneFamily) {
    struct Case {
        const char* older;
        const char* newer;
    };
    // The parts compare as numbers from the left: 9 is below 10 where text order says otherwise,
    // 05 counts as 5 and so is below 6, and in E2 against E2.0.1 the missing parts count as 0,
    // leaving 0 against 1. The nine-digit part is a large number that still loses to a higher
    // first part.
    for (const Case& c : {Case{"E2.9", "E2.10"}, Case{"E2.10", "E10.0"}, Case{"E1.05", "E1.6"},
                          Case{"E2", "E2.0.1"}, Case{"A0.999999999", "A1"}}) {
        // Asked both ways round, so a comparison that favours one side is caught.
        EXPECT_EQ(Order(c.older, c.newer), -1) << c.older << " < " << c.newer;
        EXPECT_EQ(Order(c.newer, c.older), 1) << c.newer << " > " << c.older;
    }
    EXPECT_EQ(Order("E1.05", "E1.5"), 0);
    EXPECT_EQ(Order("E2.1", "E2.1.0"), 0);
    EXPECT_EQ(Order("E2.10", "A2.10"), std::nullopt) << "families never compare";
    // Order also expects both texts to parse: a lower-case letter makes a valid version, but of a
    // family of its own.
    EXPECT_EQ(Order("e2.10", "E2.10"), std::nullopt) << "the letter is taken as written";
}

TEST(FirmwareVersionTest, WhatCannotBeOrderedWithCertaintyIsNoVersion) {
    // Covers a missing letter or number, empty parts, stray characters and blanks, a sign, a part
    // of ten digits, two letters and a letter outside ASCII. The last literal is split because a
    // hex escape takes in every hex digit that follows it; joined, the 2 would become part of the
    // escape.
    for (const char* text : {"", "E", "2.10", "E2.", "E.2", "E2..1", "E2.10a", "E 2.10", "E2.10 ",
                             "E-1", "E1234567890", "EE2.1", "\xC3\x89" "2.1"}) {
        EXPECT_FALSE(ParseFirmwareVersion(text)) << "\"" << text << "\"";
    }
}

// Has the form the parser demands. These tests parse text and read no firmware, so no file has to
// match it.
const std::string kDigest(64, 'a');

// The size goes in without quotes, so a case can supply 1.5, -5 or a quoted string. The other
// values go between quotes unescaped, and the caller must escape for JSON: "sub\\\\fw.bin" in the
// source is sub\\fw.bin in the document and sub\fw.bin once read.
std::string Entry(const std::string& family, const std::string& version, const std::string& file,
                  const std::string& size = "1048576", const std::string& sha = kDigest) {
    return R"({"family": ")" + family + R"(", "version": ")" + version + R"(", "file": ")" + file +
           R"(", "size": )" + size + R"(, "sha256": ")" + sha + R"("})";
}

// The caller joins several entries with commas; whatever is passed lands in the list, so "7" makes
// a list holding a bare number.
std::string Document(const std::string& entries) {
    return R"({"format": 1, "firmware": [)" + entries + "]}";
}

// The newest E version stands second of three, so taking the first or the last would fail. So
// would text order, which puts E2.9 on top.
TEST(CatalogTest, TheNewestOfAFamilyIsChosenByVersionNotByPlace) {
    const std::string text =
        Document(Entry("E", "E2.10", "E2.10.bin") + "," + Entry("E", "E10.0", "E10.0.bin") + "," +
                 Entry("E", "E2.9", "E2.9.bin", "7", std::string(64, 'F')) + "," +
                 R"({"family": "A", "version": "A1.2", "file": "a.bin", "size": 1, "sha256": ")" +
                 kDigest + R"(", "notes": "Fixes the feeder", "later_key": [1, 2]})");
    const auto catalog = ParseCatalog(text, "catalog.json");
    ASSERT_TRUE(catalog.Ok()) << catalog.GetError().Message();
    // The fourth entry carries a key the parser does not know and is accepted all the same.
    ASSERT_EQ(catalog.Value().firmware.size(), 4u);
    EXPECT_EQ(catalog.Value().NewestFor('E')->file, "E10.0.bin");
    EXPECT_EQ(catalog.Value().NewestFor('A')->notes, "Fixes the feeder");
    // A family without entries gives a null pointer, which callers have to test before use.
    EXPECT_EQ(catalog.Value().NewestFor('B'), nullptr);
    EXPECT_EQ(catalog.Value().firmware[2].size, 7u);
    EXPECT_EQ(catalog.Value().firmware[2].sha256, std::string(64, 'f')) << "digests in lower case";
}

TEST(CatalogTest, AMalformedCatalogIsRefusedWholeNamingTheFileAndTheEntry) {
    struct Case {
        std::string text;
        std::string says;
    };
    // Each text is wrong in one respect, and says is a part of the expected message. 2147483648 is
    // one more than the largest signed 32-bit number. The last case repeats a version by value,
    // not by spelling: E2.10.0 equals E2.10 because a missing part counts as 0.
    const Case cases[] = {
        {"not json", "/srv/fw/catalog.json: is not JSON"},
        {"[]", "is not a JSON object"},
        {R"({"firmware": []})", "has no \"format\" number"},
        {R"({"format": 2, "firmware": []})", "is of format 2; this updater reads format 1"},
        {R"({"format": 1})", "has no \"firmware\" list"},
        {Document("7"), "entry 1 is not an object"},
        {Document(Entry("E", "E2.10", "a.bin") + "," + R"({"family": "E"})"),
         "entry 2 has no \"version\""},
        {Document(Entry("EF", "E2.10", "a.bin")), "entry 1 \"family\" is not one letter"},
        {Document(Entry("E", "E2.10b", "a.bin")), "\"version\" \"E2.10b\" is not a letter"},
        {Document(Entry("A", "E2.10", "a.bin")), "is not of the family \"A\""},
        {Document(Entry("E", "E2.10", "../E2.10.bin")), "is not a plain file name"},
        {Document(Entry("E", "E2.10", "/etc/shadow")), "is not a plain file name"},
        {Document(Entry("E", "E2.10", "C:fw.bin")), "is not a plain file name"},
        {Document(Entry("E", "E2.10", "sub\\\\fw.bin")), "is not a plain file name"},
        {Document(Entry("E", "E2.10", "..")), "is not a plain file name"},
        {Document(Entry("E", "E2.10", "")), "is not a plain file name"},
        {Document(Entry("E", "E2.10", "a.bin", "0")), "\"size\" is not a whole number"},
        {Document(Entry("E", "E2.10", "a.bin", "-5")), "\"size\" is not a whole number"},
        {Document(Entry("E", "E2.10", "a.bin", "2147483648")), "\"size\" is not a whole number"},
        {Document(Entry("E", "E2.10", "a.bin", "1.5")), "\"size\" is not a whole number"},
        {Document(Entry("E", "E2.10", "a.bin", "\"12\"")), "\"size\" is not a whole number"},
        {Document(Entry("E", "E2.10", "a.bin", "1", std::string(63, 'a'))),
         "\"sha256\" is not 64 hexadecimal digits"},
        {Document(Entry("E", "E2.10", "a.bin", "1", std::string(63, 'a') + "g")),
         "\"sha256\" is not 64 hexadecimal digits"},
        {Document(Entry("E", "E2.10", "a.bin") + "," + Entry("E", "E2.10.0", "b.bin")),
         "entry 2 repeats the version E2.10.0 of entry 1"},
    };
    for (const Case& c : cases) {
        const auto catalog = ParseCatalog(c.text, "/srv/fw/catalog.json");
        // Must stop the test here, since the lines below read the error and there is none when
        // parsing succeeded.
        ASSERT_FALSE(catalog.Ok()) << c.text;
        EXPECT_NE(catalog.GetError().Message().find(c.says), std::string::npos)
            << c.text << "\n  said: " << catalog.GetError().Message();
        // A search backwards from position 0 can match at the very start and nowhere else, so this
        // asks that the message begin with the catalog's name.
        EXPECT_EQ(catalog.GetError().Message().rfind("/srv/fw/catalog.json: ", 0), 0u);
    }
}

TEST(Sha256Test, DigestsOfTheStandardsExamplesInAnyPieces) {
    const std::string abc = "abc";
    // These 56 bytes do not fit one 64-byte block together with the padding byte and the 8-byte
    // length (56 + 1 + 8 = 65), so finishing needs a second block.
    const std::string twoBlocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    struct Case {
        std::string input;
        std::string digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {abc, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {twoBlocks, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    };
    for (const Case& c : cases) {
        for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{1000}}) {
            Sha256 digest;
            // For the empty input the loop does not run at all, which tests a digest finished
            // without any Add. With abc and pieces of 7, the single piece is cut to 3 bytes.
            for (std::size_t at = 0; at < c.input.size(); at += piece) {
                digest.Add(reinterpret_cast<const unsigned char*>(c.input.data()) + at,
                           std::min(piece, c.input.size() - at));
            }
            EXPECT_EQ(digest.FinishHex(), c.digest)
                << "\"" << c.input << "\" in pieces of " << piece;
        }
    }
}

}  // namespace
