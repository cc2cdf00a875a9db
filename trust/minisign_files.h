// Minisign's public key files and detached signature files (FILE.minisig),
// read exactly as minisign writes them, so that a firmware publisher signs
// with minisign itself and no format of our own is involved.
//
// A public key file has two lines: "untrusted comment: ..." and the base64
// of "Ed", the key id (8 bytes) and the Ed25519 key (32 bytes). A signature
// file has four: "untrusted comment: ...", the base64 of the algorithm ("ED":
// the BLAKE2b-512 hash of the file is signed, minisign's default; "Ed": the
// file itself, its legacy form), the key id and the signature (64 bytes);
// "trusted comment: ..."; and the base64 of a second signature over the
// first signature followed by the trusted comment. Lines may end in LF or
// CR LF.
//
// Parsing checks the form, and that a public key is a point of the curve a
// signer can have (trust/ed25519_key.h); signature_verifier.h checks the
// signatures.
// Every error is of kind kRefused and names the file and the line, with what
// was expected and what was found.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

using KeyId = std::array<std::uint8_t, 8>;

struct MinisignPublicKey {
    KeyId keyId{};
    std::array<std::uint8_t, 32> key{};
};

enum class SignatureAlgorithm {
    kPrehashed,  // "ED": Ed25519 over the BLAKE2b-512 hash of the file
    kLegacy,     // "Ed": Ed25519 over the file's bytes themselves
};

struct MinisignSignature {
    SignatureAlgorithm algorithm = SignatureAlgorithm::kPrehashed;
    KeyId keyId{};
    std::array<std::uint8_t, 64> signature{};
    std::string trustedComment;  // the text after "trusted comment: "
    std::array<std::uint8_t, 64> commentSignature{};
};

// `fileName` is only for the messages.
tessivon::Result<MinisignPublicKey> ParseMinisignPublicKey(std::string_view text,
                                                           const std::string& fileName);
tessivon::Result<MinisignSignature> ParseMinisignSignature(std::string_view text,
                                                           const std::string& fileName);

// The key id as minisign prints it: the 8 bytes read as a little-endian
// number, in upper-case hex without leading zeros ("59712F9556A95043").
std::string KeyIdText(const KeyId& keyId);
