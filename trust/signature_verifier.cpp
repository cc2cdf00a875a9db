/*
 * Checks a minisign signature over a file that arrives in pieces. The constructor prepares a
 * BLAKE2b-512 state for the prehashed form; Add() feeds that state, or collects the bytes for the
 * legacy form. Finish() looks up the trusted key by its id, verifies the file's signature and then
 * the one over the trusted comment, and reports kValid only after both have passed.
 */
#include "trust/signature_verifier.h"

#include <gcrypt.h>

#include <algorithm>
#include <utility>

#include "trust/libgcrypt.h"

namespace {

// Holds a pointer to the function table, not a copy, so the table must outlive each expression it
// releases.
struct SexpDeleter {
    const Libgcrypt* library;
    void operator()(gcry_sexp_t sexp) const { library->sexpRelease(sexp); }
};
using Sexp = std::unique_ptr<std::remove_pointer_t<gcry_sexp_t>, SexpDeleter>;

// Ed25519 (RFC 8032, pure) over `message` with `key`.
bool Ed25519Verifies(const Libgcrypt& library, const std::array<std::uint8_t, 32>& key,
                     const std::array<std::uint8_t, 64>& signature, const unsigned char* message,
                     std::size_t length) {
    gcry_sexp_t raw = nullptr;
    if (library.sexpBuild(&raw, nullptr, "(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))",
                          static_cast<int>(key.size()), key.data()) != 0) {
        return false;
    }
    Sexp keySexp(raw, SexpDeleter{&library});
    raw = nullptr;
    // An Ed25519 signature is two halves of 32 bytes, R and then S, which libgcrypt takes as
    // separate values.
    if (library.sexpBuild(&raw, nullptr, "(sig-val (eddsa (r %b) (s %b)))", 32, signature.data(),
                          32, signature.data() + 32) != 0) {
        return false;
    }
    Sexp signatureSexp(raw, SexpDeleter{&library});
    raw = nullptr;
    // libgcrypt takes at most 65472 bytes here; the legacy limit keeps within it.
    if (library.sexpBuild(&raw, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                          static_cast<int>(length), message) != 0) {
        return false;
    }
    Sexp dataSexp(raw, SexpDeleter{&library});
    return library.pkVerify(signatureSexp.get(), dataSexp.get(), keySexp.get()) == 0;
}

std::unique_ptr<Libgcrypt> Opened(const std::optional<Libgcrypt>& library) {
    return library ? std::make_unique<Libgcrypt>(*library) : nullptr;
}

}  // namespace

// Carries its own copy of the function table, so closing the handle does not depend on m_library
// still being there.
struct SignatureVerifier::Digest {
    Libgcrypt library;
    gcry_md_hd_t handle = nullptr;
    explicit Digest(const Libgcrypt& opened) : library(opened) {}
    ~Digest() {
        if (handle) library.mdClose(handle);
    }
};

SignatureVerifier::SignatureVerifier(MinisignSignature signature,
                                     std::vector<MinisignPublicKey> trustedKeys)
    : m_library(Opened(OpenLibgcrypt(&m_libraryProblem))),
      m_signature(std::move(signature)),
      m_trustedKeys(std::move(trustedKeys)) {
    // From here on, m_digest exists whenever the library is open and the form is prehashed; Add()
    // and Finish() rely on that and test only its handle.
    if (m_library && m_signature.algorithm == SignatureAlgorithm::kPrehashed) {
        m_digest = std::make_unique<Digest>(*m_library);
        if (m_library->mdOpen(&m_digest->handle, GCRY_MD_BLAKE2B_512, 0) != 0)
            m_digest->handle = nullptr;
    }
}

SignatureVerifier::~SignatureVerifier() = default;

void SignatureVerifier::Add(const unsigned char* bytes, std::size_t count) {
    // Counted even when the bytes are not kept, since Finish() refuses a legacy file by this
    // total. After 65000 bytes, a piece of 1000 brings it to 66000: the piece is not stored, and
    // the file is refused.
    m_length += count;
    if (!m_library) return;
    if (m_signature.algorithm == SignatureAlgorithm::kPrehashed) {
        if (m_digest->handle) m_library->mdWrite(m_digest->handle, bytes, count);
    } else if (m_length <= kLegacyLimit) {
        m_message.insert(m_message.end(), bytes, bytes + count);
    }
}

SignatureVerdict SignatureVerifier::Finish() {
    // The code starts as kInvalid, so a return below that sets only a reason reports kInvalid.
    SignatureVerdict verdict;
    verdict.keyId = KeyIdText(m_signature.keyId);
    // A second call cannot repeat the check, as the legacy bytes are released by the first.
    if (m_finished) {
        verdict.reason = "the signature was already checked";
        return verdict;
    }
    m_finished = true;
    const auto trusted =
        std::find_if(m_trustedKeys.begin(), m_trustedKeys.end(),
                     [&](const MinisignPublicKey& key) { return key.keyId == m_signature.keyId; });
    // Comes before the library is needed, so an unknown key is reported as kUntrusted even where
    // libgcrypt cannot be opened.
    if (trusted == m_trustedKeys.end()) {
        verdict.code = SignatureVerdictCode::kUntrusted;
        verdict.reason = "signed by key " + verdict.keyId + ", which is not among the trusted keys";
        return verdict;
    }
    if (!m_library) {
        verdict.reason = "the signature cannot be checked: " + m_libraryProblem;
        return verdict;
    }
    bool fileVerifies = false;
    if (m_signature.algorithm == SignatureAlgorithm::kPrehashed) {
        if (!m_digest->handle) {
            verdict.reason = "the BLAKE2b-512 hash is not available";
            return verdict;
        }
        // Ends the hash. The 64 bytes belong to the digest handle, which stays open while they are
        // verified.
        const unsigned char* hash = m_library->mdRead(m_digest->handle, GCRY_MD_BLAKE2B_512);
        fileVerifies =
            hash && Ed25519Verifies(*m_library, trusted->key, m_signature.signature, hash, 64);
    } else {
        if (m_length > kLegacyLimit) {
            verdict.reason =
                "a legacy signature (minisign -l) can be checked for files of at most " +
                std::to_string(kLegacyLimit) + " bytes; sign with minisign's default form";
            return verdict;
        }
        fileVerifies = Ed25519Verifies(*m_library, trusted->key, m_signature.signature,
                                       m_message.data(), m_message.size());
        // Swapping with an empty vector gives the memory back at once, which clear() need not do.
        std::vector<unsigned char>().swap(m_message);
    }
    if (!fileVerifies) {
        verdict.reason = "the signature by key " + verdict.keyId + " does not match the file";
        return verdict;
    }
    // The trusted comment is signed together with the file's signature.
    std::vector<unsigned char> signedComment(m_signature.signature.begin(),
                                             m_signature.signature.end());
    // The signed bytes are the 64 of the first signature, then the comment without its prefix.
    // Binding the two stops a comment from being moved to another file's signature. The parser's
    // line limit keeps this small: at most 64 + 8192 - 17 = 8239 bytes, well within what libgcrypt
    // takes.
    signedComment.insert(signedComment.end(), m_signature.trustedComment.begin(),
                         m_signature.trustedComment.end());
    if (!Ed25519Verifies(*m_library, trusted->key, m_signature.commentSignature,
                         signedComment.data(), signedComment.size())) {
        verdict.reason = "the trusted comment was changed after signing";
        return verdict;
    }
    verdict.code = SignatureVerdictCode::kValid;
    // Handed out only here, once its own signature has been verified.
    verdict.trustedComment = m_signature.trustedComment;
    return verdict;
}
