// Ed25519 signatures over whole files: a publisher signs with a private key
// kept off the servers, and the launcher checks with public keys it carries.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace orv {

inline constexpr size_t kEd25519PublicKeySize = 32;
inline constexpr size_t kEd25519SignatureSize = 64;

struct SigningKeyPair {
  // PKCS#8 in PEM, as other tools read and write it.
  std::string private_pem;
  // The raw 32-byte public key.
  std::string public_key;
};

Result<SigningKeyPair> GenerateSigningKey();
// The public key of a PEM private key; refuses keys of another kind and keys
// under a passphrase (nothing here may stop to ask for one).
Result<std::string> PublicKeyOf(std::string_view private_pem);
// The raw 64-byte signature of `message`.
Result<std::string> Sign(std::string_view private_pem, std::string_view message);
// Whether `signature` is `public_key`'s over exactly `message`. A key or
// signature of the wrong size never verifies.
bool VerifySignature(std::string_view public_key, std::string_view message, std::string_view signature);

}  // namespace orv
