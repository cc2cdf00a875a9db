// Minisign signatures and the administrator's policy. The signed fixtures
// are made at build time by the real minisign (tests/support/
// make-signed-firmware.sh), so these tests check our reading against the
// publisher's tool, not against our own idea of its format.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "trust/minisign_files.h"
#include "trust/signature_verifier.h"
#include "trust/updater_config.h"

namespace {

// Binary mode keeps line ends and firmware bytes exactly as they were signed. A file that cannot
// be opened records a failure under its name but does not stop the test, so the caller goes on
// with an empty string.
std::string Fixture(const std::string& name) {
    std::ifstream in(std::string(TESSIVON_SIGNED_FIXTURES) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Parses a key fixture and goes on after a failure with a default key, since a helper that returns
// a value cannot use ASSERT. A broken fixture can therefore cause further failures after the
// first, and the first holds the parser's reason.
MinisignPublicKey Key(const std::string& name) {
    auto key = ParseMinisignPublicKey(Fixture(name), name);
    EXPECT_TRUE(key.Ok()) << key.GetError().Message();
    return key.Ok() ? key.Value() : MinisignPublicKey{};
}

// Feeds `firmware` in pieces of `piece` bytes, as a transfer would.
SignatureVerdict Verify(const std::string& signatureText, const std::string& firmware,
                        const std::vector<MinisignPublicKey>& trusted, std::size_t piece = 4096) {
    // The file name given here is used for the parser's messages, whichever fixture the text came
    // from. If the text does not parse, the default verdict is returned and the verifier is never
    // built.
    auto signature = ParseMinisignSignature(signatureText, "firmware.bin.minisig");
    EXPECT_TRUE(signature.Ok()) << signature.GetError().Message();
    if (!signature.Ok()) return {};
    SignatureVerifier verifier(signature.Value(), trusted);
    const auto* bytes = reinterpret_cast<const unsigned char*>(firmware.data());
    // `piece` must be at least 1, or the loop would not move on. The last piece is cut to what is
    // left: 10 bytes in pieces of 7 go in as 7 and then 3. Empty firmware adds nothing and goes
    // straight to Finish.
    for (std::size_t at = 0; at < firmware.size(); at += piece) {
        verifier.Add(bytes + at, std::min(piece, firmware.size() - at));
    }
    return verifier.Finish();
}

// The key id minisign printed on the key's first line.
std::string PrintedKeyId(const std::string& publicKeyText) {
    // The id is the last word of the first line, so the text after the last space is taken and the
    // wording before it does not matter.
    const std::string line = publicKeyText.substr(0, publicKeyText.find('\n'));
    return line.substr(line.rfind(' ') + 1);
}

TEST(SignatureTest, BothOfMinisignsFormsVerifyWithTheTrustedCommentAndKeyId) {
    const std::string firmware = Fixture("firmware.bin");
    // The signing key comes second on purpose: the verifier has to find it by the key id in the
    // signature, and one that tried only the first key would fail here.
    const std::vector<MinisignPublicKey> trusted{Key("other.pub"), Key("trusted.pub")};
    struct Case {
        const char* signatureFile;
        const char* comment;
        // The verdict must not depend on how the bytes are cut up. The same firmware goes in by
        // 4096 bytes and byte by byte, and the legacy file in pieces of 7.
        std::size_t piece;
    } cases[] = {
        {"firmware.bin.minisig", "E2.10 for the E family", 4096},
        {"firmware.bin.minisig", "E2.10 for the E family", 1},
        {"small.bin.minisig", "largest legacy", 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.signatureFile) + " in pieces of " + std::to_string(c.piece));
        // Cutting ".minisig" off gives the signed file's name, so "small.bin.minisig" is checked
        // against "small.bin".
        const std::string signedFile =
            std::string(c.signatureFile).substr(0, std::string(c.signatureFile).find(".minisig"));
        const auto verdict =
            Verify(Fixture(c.signatureFile), Fixture(signedFile), trusted, c.piece);
        EXPECT_EQ(verdict.code, SignatureVerdictCode::kValid) << verdict.reason;
        EXPECT_EQ(verdict.trustedComment, c.comment);
        EXPECT_EQ(verdict.keyId, PrintedKeyId(Fixture("trusted.pub")));
    }
}

// Each case changes one thing in a set that would otherwise verify, or takes a signature that has
// to be turned down as it stands. Both the verdict and its reason are compared, because kInvalid
// alone would not tell a changed file from a changed comment.
TEST(SignatureTest, ChangedFirmwareSignatureOrCommentIsInvalidAndAnotherKeyUntrusted) {
    const std::string firmware = Fixture("firmware.bin");
    const std::string signature = Fixture("firmware.bin.minisig");
    const std::string legacy = Fixture("small.bin.minisig");
    const std::string small = Fixture("small.bin");
    std::string changedSmall = small;
    // A single flipped bit is enough; the fixture has to be longer than 100 bytes for this index
    // to exist.
    changedSmall[100] ^= 0x40;
    const std::vector<MinisignPublicKey> trusted{Key("trusted.pub")};

    std::string changedFirmware = firmware;
    changedFirmware[firmware.size() / 2] ^= 0x01;
    std::string shorterFirmware = firmware.substr(0, firmware.size() - 1);

    // The second line holds "ED", the key id and the signature in base64:
    // a character near its end changes the signature, not the form.
    const auto lineStart = [](const std::string& text, int line) {
        std::size_t at = 0;
        for (int i = 1; i < line; ++i) at = text.find('\n', at) + 1;
        return at;
    };
    std::string changedSignature = signature;
    {
        const std::size_t at = lineStart(signature, 3) - 6;
        // Choosing between two letters makes sure that the character really changes, whatever the
        // build's signature holds there.
        changedSignature[at] = changedSignature[at] == 'A' ? 'B' : 'A';
    }
    std::string changedComment = signature;
    // The X goes in after the prefix, so the line still parses as a trusted comment and only the
    // signature over the comment can notice it.
    changedComment.insert(lineStart(signature, 3) + std::string("trusted comment: ").size(), "X");

    struct Case {
        const char* what;
        // These references may be bound to the temporaries that Fixture returns in the table:
        // initializing an aggregate with braces keeps them alive as long as the array. Giving Case
        // a constructor would end that and leave the references dangling.
        const std::string& signatureText;
        const std::string& bytes;
        std::vector<MinisignPublicKey> keys;
        SignatureVerdictCode expected;
        const char* reason;
    } cases[] = {
        {"one byte of the firmware changed", signature, changedFirmware, trusted,
         SignatureVerdictCode::kInvalid, "does not match the file"},
        {"one byte of the firmware changed (legacy)", legacy, changedSmall, trusted,
         SignatureVerdictCode::kInvalid, "does not match the file"},
        {"a legacy signature over more than libgcrypt takes", Fixture("small-plus-one.bin.minisig"),
         Fixture("small-plus-one.bin"), trusted, SignatureVerdictCode::kInvalid,
         "at most 65472 bytes"},
        {"a legacy signature over a large file", Fixture("firmware.bin.legacy.minisig"), firmware,
         trusted, SignatureVerdictCode::kInvalid, "sign with minisign's default form"},
        {"the firmware one byte shorter", signature, shorterFirmware, trusted,
         SignatureVerdictCode::kInvalid, "does not match the file"},
        {"the signature changed", changedSignature, firmware, trusted,
         SignatureVerdictCode::kInvalid, "does not match the file"},
        {"the trusted comment changed", changedComment, firmware, trusted,
         SignatureVerdictCode::kInvalid, "trusted comment was changed"},
        {"signed by a key that is not trusted", Fixture("firmware.bin.other.minisig"), firmware,
         trusted, SignatureVerdictCode::kUntrusted, "not among the trusted keys"},
        {"no key trusted at all",
         signature,
         firmware,
         {},
         SignatureVerdictCode::kUntrusted,
         "not among the trusted keys"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto verdict = Verify(c.signatureText, c.bytes, c.keys);
        EXPECT_EQ(verdict.code, c.expected);
        EXPECT_NE(verdict.reason.find(c.reason), std::string::npos) << verdict.reason;
        // A refused signature hands out no comment, even where the comment itself was not touched,
        // so a caller cannot show text from a verdict that failed.
        EXPECT_TRUE(verdict.trustedComment.empty());
    }
}

TEST(SignatureTest, MalformedKeyAndSignatureFilesNameTheFileAndLine) {
    const std::string key = Fixture("trusted.pub");
    const std::string signature = Fixture("firmware.bin.minisig");
    // This keeps the base64 line together with its line end, so it serves both as a bare key and
    // as the second line of a made-up file.
    const std::string keyLine = key.substr(key.find('\n') + 1);
    std::string crlfSignature;
    for (char c : signature) crlfSignature += c == '\n' ? std::string("\r\n") : std::string(1, c);

    EXPECT_TRUE(ParseMinisignSignature(crlfSignature, "s").Ok()) << "CR LF line ends are read";
    // Empty lines after the last expected one are accepted, while the table below shows that a
    // line with text there is refused.
    EXPECT_TRUE(ParseMinisignPublicKey(key + "\n\n", "k").Ok())
        << "empty lines at the end are read";
    // The one line of base64 that minisign -P takes is the same key.
    const auto bare = ParseMinisignPublicKey(keyLine, "k");
    // Value is read on the next line, so a failed parse has to end the test here.
    ASSERT_TRUE(bare.Ok()) << bare.GetError().Message();
    EXPECT_EQ(KeyIdText(bare.Value().keyId), PrintedKeyId(key));

    struct Case {
        const char* what;
        std::string text;
        bool isKey;
        const char* message;
    } cases[] = {
        {"empty key file", "", true, "k.pub, line 1: expected 2 lines"},
        {"key's line alone, not base64", "RWR*UKlW\n", true,
         "k.pub, line 1: expected a public key in base64"},
        {"key comment misspelt", "comment: x\n" + keyLine, true,
         "k.pub, line 1: expected \"untrusted comment: \""},
        {"key not base64", "untrusted comment: x\nRWR*UKlW\n", true,
         "k.pub, line 2: expected a public key in base64"},
        {"key cut short", "untrusted comment: x\n" + keyLine.substr(0, 40) + "\n", true,
         "k.pub, line 2: expected a public key of 42 bytes, found 30"},
        {"key of another algorithm",
         "untrusted comment: x\nWERDUKlWlS9xWR413sJa5WHsxfQ9r3tPdtUiY4THmx1069zd0AeKBGH2\n", true,
         "k.pub, line 2: expected an Ed25519 key"},
        {"signature file with a fifth line", signature + "extra\n", false,
         "k.pub, line 5: expected the end of the file"},
        {"signature without its trusted comment",
         signature.substr(0, signature.find("\ntrusted comment") + 1), false,
         "k.pub, line 3: expected 4 lines"},
        {"a line far too long", "untrusted comment: " + std::string(10000, 'x') + "\n", true,
         "k.pub, line 1: a line of 10019 bytes is too long"},
        {"a key file given as the signature", key, false, "k.pub, line 3: expected 4 lines"},
        {"the degenerate key y = 1",
         "untrusted comment: x\nRWRDUKlWlS9xWQEAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n", true,
         "k.pub, line 2: not a usable Ed25519 key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The two parsers return different result types, and ToStatus gives them one type to
        // check. Both get the name "k.pub", so the expected messages start alike for keys and
        // signatures.
        const tessivon::Status status = c.isKey
                                            ? ParseMinisignPublicKey(c.text, "k.pub").ToStatus()
                                            : ParseMinisignSignature(c.text, "k.pub").ToStatus();
        ASSERT_FALSE(status.Ok());
        EXPECT_TRUE(status.Is(tessivon::ErrorKind::kRefused));
        EXPECT_NE(status.GetError().Message().find(c.message), std::string::npos)
            << status.GetError().Message();
    }
}

// minisign's public key file for the 32 bytes of `point`, with the key id
// of `like`, so that its signatures are checked against it.
std::string KeyFileFor(const std::array<std::uint8_t, 32>& point, const MinisignPublicKey& like) {
    // The algorithm mark, the key id and the point make up the 42 bytes that the parser expects.
    std::vector<std::uint8_t> bytes{'E', 'd'};
    bytes.insert(bytes.end(), like.keyId.begin(), like.keyId.end());
    bytes.insert(bytes.end(), point.begin(), point.end());
    constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (std::size_t at = 0; at < bytes.size(); at += 3) {
        // Three bytes form one group of 24 bits, the first byte highest, with absent bytes counted
        // as zero. The 42 bytes give 14 whole groups, so 56 characters.
        const std::uint32_t group = (bytes[at] << 16) |
                                    (at + 1 < bytes.size() ? bytes[at + 1] << 8 : 0) |
                                    (at + 2 < bytes.size() ? bytes[at + 2] : 0);
        for (std::size_t i = 0; i < 4; ++i) {
            // The shifts 18, 12, 6 and 0 take six bits at a time from the top. A last group of one
            // byte would write two characters and two "=", but 42 divides by 3, so no padding
            // appears here.
            text += at + i <= bytes.size() ? kDigits[(group >> (18 - 6 * i)) & 63] : '=';
        }
    }
    return "untrusted comment: a key\n" + text + "\n";
}

// Little-endian encodings of y (the sign bit of x clear).
std::array<std::uint8_t, 32> SmallY(std::uint8_t y) {
    std::array<std::uint8_t, 32> point{};
    point[0] = y;
    return point;
}
// 2^255 - 19 - k, for k up to 0xec.
std::array<std::uint8_t, 32> PrimeLess(std::uint8_t k) {
    std::array<std::uint8_t, 32> point;
    // The prime is 0xed in the lowest byte, 0xff in the thirty after it and 0x7f in the top one.
    // Taking k from the lowest byte alone is right only while no borrow is needed, which is why k
    // is limited: k = 1 gives 0xec.
    point.fill(0xff);
    point[31] = 0x7f;
    point[0] = static_cast<std::uint8_t>(0xed - k);
    return point;
}
// 2^254 + k.
std::array<std::uint8_t, 32> HighY(std::uint8_t k) {
    std::array<std::uint8_t, 32> point{};
    // Byte 31 holds bits 248 to 255, so 0x40 there is bit 254.
    point[31] = 0x40;
    point[0] = k;
    return point;
}

// The expected messages also pin which check speaks first. y = 2 is not on the curve but is
// reported as too small, and y = p, which would reduce to 0, is reported as out of range.
TEST(SignatureTest, AKeyThatIsNoSignersPointIsRefusedWhenRead) {
    const MinisignPublicKey trusted = Key("trusted.pub");
    // A point of order 8 (x^2 = -y^2).
    std::array<std::uint8_t, 32> orderEight{};
    const char* hex = "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a";
    // Two hex digits make one byte, in the order written, so the first byte is 0xc7 and the sign
    // bit in the last one, 0x7a, is clear.
    for (std::size_t i = 0; i < 32; ++i) {
        orderEight[i] =
            static_cast<std::uint8_t>(std::stoi(std::string(hex + 2 * i, 2), nullptr, 16));
    }
    const struct {
        const char* what;
        std::array<std::uint8_t, 32> point;
        const char* message;  // nullptr: a usable key
    } cases[] = {
        {"y = 2, not on the curve", SmallY(2), "too small a y"},
        {"y = 3, on the curve but too small for libgcrypt", SmallY(3), "too small a y"},
        {"y = p - 1, of order 2", PrimeLess(1), "a point of small order"},
        {"y = p, not below the prime", PrimeLess(0), "y is not below 2^255 - 19"},
        {"y = 2^254 + 2, not on the curve", HighY(2), "not a point of the Ed25519 curve"},
        {"a point of order 8", orderEight, "a point of small order"},
        {"y = 2^254 + 1, on the curve", HighY(1), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto key = ParseMinisignPublicKey(KeyFileFor(c.point, trusted), "vendor.pub");
        if (c.message == nullptr) {
            EXPECT_TRUE(key.Ok()) << key.GetError().Message();
            // An accepted key has no error to look at, so the checks below are skipped.
            continue;
        }
        ASSERT_FALSE(key.Ok());
        EXPECT_TRUE(key.ToStatus().Is(tessivon::ErrorKind::kRefused));
        // The point sits in the base64 on the second line, so that is the line the message has to
        // name.
        EXPECT_NE(key.GetError().Message().find("vendor.pub, line 2: not a usable Ed25519 key"),
                  std::string::npos)
            << key.GetError().Message();
        EXPECT_NE(key.GetError().Message().find(c.message), std::string::npos)
            << key.GetError().Message();
    }
}

// libgcrypt ends the program on some values of a key (the fault is its
// abort, so this test fails by crashing): no key that is read may reach it.
TEST(SignatureTest, NoKeyThatIsReadMakesTheLibraryEndTheProgram) {
    const MinisignPublicKey trusted = Key("trusted.pub");
    const std::string signature = Fixture("firmware.bin.minisig");
    const std::string firmware = Fixture("firmware.bin");
    std::vector<std::array<std::uint8_t, 32>> points;
    for (int k = 0; k < 48; ++k) {
        const auto small = static_cast<std::uint8_t>(k);
        // `point` is a copy, stored once with the sign of x clear and once with it set. 48 values
        // in three families with two signs make 288 points, close to zero, to the prime and to
        // 2^254.
        for (auto point : {SmallY(small), PrimeLess(small), HighY(small)}) {
            points.push_back(point);
            point[31] |= 0x80;  // the sign of x
            points.push_back(point);
        }
    }
    int read = 0;
    for (const auto& point : points) {
        const auto key = ParseMinisignPublicKey(KeyFileFor(point, trusted), "vendor.pub");
        // Being refused is a good outcome for a point that cannot be used, so it is passed over
        // without a check.
        if (!key.Ok()) continue;
        ++read;
        // The made-up key carries the trusted key's id, so the verifier takes it as the signer's
        // and really computes with it; under another id it would stop at kUntrusted and the
        // library would not be tried. Getting any verdict back is the main point, and kValid would
        // mean that a foreign key had accepted the signature.
        EXPECT_NE(Verify(signature, firmware, {key.Value()}).code, SignatureVerdictCode::kValid);
    }
    EXPECT_GT(read, 0) << "no usable key among them: the test shows nothing";
}

// The good texts fix the defaults (no signature required, no catalog) and what is tolerated:
// comments, empty lines, CR LF, a last line without its end, and spaces around names and values. A
// space inside the folder name is kept.
TEST(UpdaterConfigTest, ReadsThePolicyAndRefusesWhatItCannotRead) {
    struct Good {
        const char* text;
        bool requireSignature;
        const char* catalog;
    } goods[] = {
        {"", false, ""},
        {"# nothing set\n\n", false, ""},
        {"require_signature = true\n", true, ""},
        {"  require_signature=false  \r\n", false, ""},
        {"# policy\nrequire_signature = true", true, ""},
        {"catalog = /srv/printer firmware \nrequire_signature = true\n", true,
         "/srv/printer firmware"},
        // As a Windows editor saves UTF-8.
        {"\xEF\xBB\xBF"
         "catalog = /srv/fw\n",
         false, "/srv/fw"},
    };
    for (const auto& g : goods) {
        SCOPED_TRACE(g.text);
        auto config = ParseUpdaterConfig(g.text, "updater.conf");
        ASSERT_TRUE(config.Ok()) << config.GetError().Message();
        EXPECT_EQ(config.Value().requireSignature, g.requireSignature);
        EXPECT_EQ(config.Value().catalogFolder, g.catalog);
    }
    struct Bad {
        const char* text;
        const char* message;
    } bads[] = {
        {"require_signature = yes\n",
         "updater.conf, line 1: require_signature must be true or false, found \"yes\""},
        {"\n# x\nrequire_signatures = true\n",
         "updater.conf, line 3: unknown setting \"require_signatures\""},
        {"require_signature = true\nrequire_signature = false\n",
         "updater.conf, line 2: \"require_signature\" is set a second time"},
        {"require_signature true\n", "updater.conf, line 1: expected \"name = value\""},
        {"catalog =\n", "updater.conf, line 1: catalog names no folder"},
        // Only one mark, and only at the start.
        {"\xEF\xBB\xBF\xEF\xBB\xBF"
         "catalog = /srv/fw\n",
         "unknown setting"},
#if !defined(_WIN32)
        // The file layer reads a backslash as a separator: another folder.
        {"catalog = /x/cat\\x\n",
         "updater.conf, line 1: the catalog folder \"/x/cat\\x\" holds a backslash"},
#endif
    };
    for (const auto& b : bads) {
        SCOPED_TRACE(b.text);
        auto config = ParseUpdaterConfig(b.text, "updater.conf");
        ASSERT_FALSE(config.Ok());
        // The message is searched for a part, not compared whole, so a case can give just the
        // words that matter, as the one with two byte order marks does.
        EXPECT_NE(config.GetError().Message().find(b.message), std::string::npos)
            << config.GetError().Message();
    }
}

}  // namespace
