/*
 * Turns the text of a minisign key or signature file into a struct, or into an error that names
 * the file and the line. Both parsers split the text into lines, check their number and length,
 * decode each base64 line to an exact byte count, and cut the result at fixed offsets. The order
 * matters: lines and bytes are indexed without further checks, because an earlier step has fixed
 * how many there are. The helpers work on views into the caller's text, while the structs returned
 * hold copies.
 */
#include "trust/minisign_files.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "trust/ed25519_key.h"

using tessivon::Error;
using tessivon::ErrorKind;
using tessivon::Result;

namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// minisign's own limit for a comment line; anything longer is not its file.
constexpr std::size_t kMaxLineLength = 8192;

// `line` counts from 1, so callers holding an index add one.
Error FormError(const std::string& fileName, std::size_t line, const std::string& what) {
    return Error(ErrorKind::kRefused, fileName + ", line " + std::to_string(line) + ": " + what);
}

// Splits into lines at LF, each without its LF or a CR before it. A final
// line end is optional; nothing but empty lines may follow the last line
// the caller needs.
std::vector<std::string_view> SplitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    // "a\r\nb\n" gives "a" and "b": the text is used up after the last LF, so no empty line is
    // added for it.
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        // Without this exit a last line lacking its LF would loop for ever: npos + 1 wraps to 0,
        // and remove_prefix(0) takes nothing away.
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

// The 6-bit value of one base64 digit, or -1 for any other character. '=' gives -1 too, so
// DecodeBase64 has to deal with padding before it calls this.
int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Strict standard base64 with padding, as minisign writes it. False on any
// other character, a wrong length or non-zero bits in the padding.
bool DecodeBase64(std::string_view text, std::vector<std::uint8_t>& bytes) {
    bytes.clear();
    // Empty text passes and decodes to no bytes; DecodeLine then refuses it by its byte count.
    if (text.size() % 4 != 0) return false;
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int values[4];
        int padding = 0;
        for (int j = 0; j < 4; ++j) {
            char c = text[i + j];
            // Padding may stand only in the last two places of the last group. A '=' anywhere else
            // falls through to the checks below and is refused.
            if (c == '=' && last && j >= 2) {
                values[j] = 0;
                ++padding;
                continue;
            }
            if (padding > 0) return false;  // data after padding
            values[j] = Base64Value(c);
            if (values[j] < 0) return false;
        }
        const std::uint32_t group =
            (values[0] << 18) | (values[1] << 12) | (values[2] << 6) | values[3];
        // Bits that the padding cuts off must be zero, so that one byte string has only one
        // accepted spelling. "QQ==" gives the group 0x410000 and decodes to the single byte 0x41;
        // "QR==" gives 0x411000, whose low 16 bits are not zero, and is refused.
        if ((padding == 1 && (group & 0xFF) != 0) || (padding == 2 && (group & 0xFFFF) != 0)) {
            return false;
        }
        bytes.push_back(static_cast<std::uint8_t>(group >> 16));
        if (padding < 2) bytes.push_back(static_cast<std::uint8_t>(group >> 8));
        if (padding < 1) bytes.push_back(static_cast<std::uint8_t>(group));
    }
    return true;
}

// Quotes a line for an error message. Control bytes become escapes, a tab for example \x09, so
// that file content cannot steer the terminal or break the message; only the first 40 bytes are
// shown.
std::string Shown(std::string_view line) {
    std::string shown;
    for (char c : line.substr(0, 40)) {
        unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            shown += escaped;
        } else {
            shown += c;
        }
    }
    if (line.size() > 40) shown += "...";
    return "\"" + shown + "\"";
}

// Decodes one line and insists on its exact size, which is what lets the parsers copy from fixed
// offsets afterwards. `number` is the line's number in the file and serves only the message.
Result<std::vector<std::uint8_t>> DecodeLine(std::string_view line, std::size_t expectedBytes,
                                             const std::string& fileName, std::size_t number,
                                             const std::string& what) {
    std::vector<std::uint8_t> bytes;
    if (!DecodeBase64(line, bytes)) {
        return FormError(fileName, number, "expected " + what + " in base64, found " + Shown(line));
    }
    if (bytes.size() != expectedBytes) {
        return FormError(fileName, number,
                         "expected " + what + " of " + std::to_string(expectedBytes) +
                             " bytes, found " + std::to_string(bytes.size()));
    }
    return bytes;
}

// Success means exactly `expected` lines, each within the length limit, so callers may then index
// up to expected - 1. Length is judged first, over all lines, so an overlong line is reported even
// when the count is wrong as well.
tessivon::Status CheckLines(const std::vector<std::string_view>& lines, std::size_t expected,
                            const std::string& fileName) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].size() > kMaxLineLength) {
            return FormError(fileName, i + 1,
                             "a line of " + std::to_string(lines[i].size()) + " bytes is too long");
        }
    }
    if (lines.size() < expected) {
        return FormError(fileName, lines.size() + 1,
                         "expected " + std::to_string(expected) + " lines, the file ends after " +
                             std::to_string(lines.size()));
    }
    if (lines.size() > expected) {
        return FormError(fileName, expected + 1,
                         "expected the end of the file, found " + Shown(lines[expected]));
    }
    return {};
}

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

Result<MinisignPublicKey> ParseMinisignPublicKey(std::string_view text,
                                                 const std::string& fileName) {
    const auto lines = SplitLines(text);
    // The form minisign -P takes and publishers paste into a web page: the
    // key's line of base64 alone, without the comment line above it.
    const bool bare = lines.size() == 1 && !StartsWith(lines[0], kUntrustedPrefix);
    const std::size_t keyLine = bare ? 1 : 2;
    if (auto status = CheckLines(lines, keyLine, fileName); !status) return status.GetError();
    if (!bare && !StartsWith(lines[0], kUntrustedPrefix)) {
        return FormError(fileName, 1, "expected \"untrusted comment: \", found " + Shown(lines[0]));
    }
    // 2 bytes of algorithm, 8 of key id and 32 of key make 42 bytes, or 56 base64 characters
    // without padding.
    auto bytes = DecodeLine(lines[keyLine - 1], 42, fileName, keyLine, "a public key");
    if (!bytes) return bytes.GetError();
    const auto& key = bytes.Value();
    if (key[0] != 'E' || key[1] != 'd') {
        return FormError(fileName, keyLine,
                         "expected an Ed25519 key (\"Ed\"), found another algorithm");
    }
    MinisignPublicKey result;
    std::copy(key.begin() + 2, key.begin() + 10, result.keyId.begin());
    std::copy(key.begin() + 10, key.end(), result.key.begin());
    // Done last, on a key whose form is already right. The kind of error is passed on unchanged,
    // and the message gains the file and line that the key check does not know.
    if (tessivon::Status usable = CheckEd25519PublicKey(result.key); !usable) {
        return Error(usable.GetError().Kind(),
                     fileName + ", line " + std::to_string(keyLine) +
                         ": not a usable Ed25519 key: " + usable.GetError().Message());
    }
    return result;
}

Result<MinisignSignature> ParseMinisignSignature(std::string_view text,
                                                 const std::string& fileName) {
    const auto lines = SplitLines(text);
    if (auto status = CheckLines(lines, 4, fileName); !status) return status.GetError();
    if (!StartsWith(lines[0], kUntrustedPrefix)) {
        return FormError(fileName, 1, "expected \"untrusted comment: \", found " + Shown(lines[0]));
    }
    // 2 bytes of algorithm, 8 of key id and 64 of signature make 74 bytes.
    auto signature = DecodeLine(lines[1], 74, fileName, 2, "a signature");
    if (!signature) return signature.GetError();
    const auto& bytes = signature.Value();
    MinisignSignature result;
    // Only the case of the second letter separates the two forms, and it decides whether
    // SignatureVerifier hashes the file or keeps its bytes.
    if (bytes[0] == 'E' && bytes[1] == 'D') {
        result.algorithm = SignatureAlgorithm::kPrehashed;
    } else if (bytes[0] == 'E' && bytes[1] == 'd') {
        result.algorithm = SignatureAlgorithm::kLegacy;
    } else {
        return FormError(
            fileName, 2,
            "expected an Ed25519 signature (\"ED\" or \"Ed\"), found another algorithm");
    }
    std::copy(bytes.begin() + 2, bytes.begin() + 10, result.keyId.begin());
    std::copy(bytes.begin() + 10, bytes.end(), result.signature.begin());
    if (!StartsWith(lines[2], kTrustedPrefix)) {
        return FormError(fileName, 3, "expected \"trusted comment: \", found " + Shown(lines[2]));
    }
    // Kept byte for byte without its prefix and line end, because the second signature covers
    // exactly this text; trimming or converting it would make that check fail.
    result.trustedComment = std::string(lines[2].substr(kTrustedPrefix.size()));
    auto commentSignature =
        DecodeLine(lines[3], 64, fileName, 4, "the trusted comment's signature");
    if (!commentSignature) return commentSignature.GetError();
    std::copy(commentSignature.Value().begin(), commentSignature.Value().end(),
              result.commentSignature.begin());
    return result;
}

std::string KeyIdText(const KeyId& keyId) {
    // As minisign prints it: the number in hex, without leading zeros.
    unsigned long long number = 0;
    // Starts from the last byte, which is the most significant: 43 50 A9 56 95 2F 71 59 becomes
    // 59712F9556A95043.
    for (std::size_t i = keyId.size(); i-- > 0;) number = (number << 8) | keyId[i];
    // 8 bytes give at most 16 hex digits, plus the terminating zero.
    char text[17];
    std::snprintf(text, sizeof text, "%llX", number);
    return text;
}
