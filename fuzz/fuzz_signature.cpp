// The administrator's and the publisher's files: a minisign public key, a
// signature file, updater.conf, each parsed from the whole input; and a
// signature file (before the first NUL byte) checked over the rest of the
// input as the firmware, against a fixed key, so that libgcrypt meets every
// signature a publisher's file could hold. The seeds are signed by that key.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/support/sim_world.h"
#include "trust/minisign_files.h"
#include "trust/signature_verifier.h"
#include "trust/updater_config.h"

namespace {
constexpr std::string_view kSeedKey =
    "untrusted comment: minisign public key FF850925A3F0AE\n"
    "RWSu8KMlCYX/AGlaABc65F31qFFyLZ8937/RI+dYWKUmMJfVqXbg5QbL\n";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    (void)ParseMinisignPublicKey(input, "fuzz.pub");
    (void)ParseUpdaterConfig(input, "updater.conf");

    const std::size_t split = input.find('\0');
    const std::string_view signatureText = input.substr(0, split);
    const std::string_view firmware =
        split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
    auto signature = ParseMinisignSignature(signatureText, "fuzz.minisig");
    if (!signature) return 0;
    auto key = ParseMinisignPublicKey(kSeedKey, "seed.pub");
    if (!key) fuzzing::Broken("the seeds' key parses");
    SignatureVerifier verifier(signature.Value(), {key.Value()});
    verifier.Add(reinterpret_cast<const unsigned char*>(firmware.data()), firmware.size());
    const SignatureVerdict verdict = verifier.Finish();
    if (verdict.code == SignatureVerdictCode::kValid &&
        verdict.trustedComment != signature.Value().trustedComment) {
        fuzzing::Broken("a valid signature reports its own trusted comment");
    }
    if (verdict.code != SignatureVerdictCode::kValid && verdict.reason.empty()) {
        fuzzing::Broken("a refused signature says why");
    }
    return 0;
}
