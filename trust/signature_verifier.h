// Checks a firmware file's minisign signature against the keys the
// administrator trusts, over the bytes as they are read: the caller feeds
// every byte of the file, in order, through Add() during the one pass that
// also sums them, and asks Finish() at the end. So the bytes verified are
// the bytes read, with no second opening of the file.
//
// The prehashed form ("ED", minisign's default) keeps only a BLAKE2b-512
// state. The legacy form ("Ed", `minisign -l`) signs the file itself, which
// Ed25519 can only check once it has every byte, and libgcrypt takes a
// message of at most 65472 bytes in one piece (a longer one fails or
// aborts it): so
// a legacy signature is checked for files up to kLegacyLimit bytes, kept in
// memory meanwhile, and a larger file with one is refused with the fix.
//
// The cryptography is libgcrypt's (Ed25519, BLAKE2b-512).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "trust/minisign_files.h"

enum class SignatureVerdictCode {
    kValid,      // signed by a trusted key, file and trusted comment intact
    kUntrusted,  // well-formed, but by a key that is not trusted
    kInvalid,    // by a trusted key, but the file or the comment does not match
};

struct SignatureVerdict {
    SignatureVerdictCode code = SignatureVerdictCode::kInvalid;
    std::string keyId;           // KeyIdText of the signature's key
    std::string trustedComment;  // only meaningful when kValid
    std::string reason;          // why, when not kValid
};

struct Libgcrypt;

class SignatureVerifier {
public:
    static constexpr std::uint64_t kLegacyLimit = 65472;

    SignatureVerifier(MinisignSignature signature, std::vector<MinisignPublicKey> trustedKeys);
    ~SignatureVerifier();
    SignatureVerifier(const SignatureVerifier&) = delete;
    SignatureVerifier& operator=(const SignatureVerifier&) = delete;

    void Add(const unsigned char* bytes, std::size_t count);
    // Once, after the last Add().
    SignatureVerdict Finish();

private:
    struct Digest;
    std::unique_ptr<Libgcrypt> m_library;  // nullptr: not loadable, and m_libraryProblem says why
    std::string m_libraryProblem;
    MinisignSignature m_signature;
    std::vector<MinisignPublicKey> m_trustedKeys;
    std::unique_ptr<Digest> m_digest;      // the prehashed form's BLAKE2b-512 state
    std::vector<unsigned char> m_message;  // the legacy form's bytes
    std::uint64_t m_length = 0;
    bool m_finished = false;
};
