// Whether 32 bytes are an Ed25519 public key a signer can have: the
// encoding of a point of the curve (RFC 8032, 5.1.3) that is not of small
// order. A key file holding anything else is refused when it is read, not
// when a firmware is checked against it: libgcrypt ends the whole program
// (it calls abort) on some such values, and it would do so after a printer
// was opened.
//
// May be called from several threads at once once libgcrypt is opened
// (PrepareConcurrentAttempts); blocks on nothing.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "common/result.h"

// Success, or kRefused with why the value is not a usable key, in words for
// the person who placed the file ("not a point of the Ed25519 curve").
tessivon::Status CheckEd25519PublicKey(const std::array<std::uint8_t, 32>& key);
