/*
 * Makes random tokens and salted PBKDF2 password hashes, and compares secrets. HashPassword draws
 * a fresh salt and CheckPassword repeats the derivation with the stored one, so both have to go
 * through Derive with the same settings. If the random generator or the derivation fails, the code
 * calls Fatal instead of reporting an error.
 */
#include "secrets.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <cstdint>

#include "base/digest.h"
#include "base/log.h"
#include "base/strings.h"

namespace orv::devstack {
namespace {

constexpr int kPbkdf2Iterations = 10000;

std::string RandomHex(size_t bytes) {
  auto buf = RandomBytes(bytes);
  if (!buf) Fatal("devstack: the random number generator failed");
  return HexEncode(std::string_view(*buf));
}

// The salt goes in as its hex text, not as decoded bytes; the 32 output bytes become 64
// characters.
std::string Derive(std::string_view password, std::string_view salt_hex) {
  std::array<unsigned char, 32> out{};
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt_hex.data()), static_cast<int>(salt_hex.size()),
                        kPbkdf2Iterations, EVP_sha256(), static_cast<int>(out.size()), out.data()) != 1) {
    Fatal("devstack: password hashing failed");
  }
  return HexEncode(std::span<const uint8_t>(out.data(), out.size()));
}

}  // namespace

std::string NewToken() { return RandomHex(32); }

std::string TokenKey(std::string_view token) { return Sha256Hex(token); }

PasswordHash HashPassword(std::string_view password) {
  PasswordHash h;
  if (password.empty()) return h;
  h.salt = RandomHex(16);
  h.hash = Derive(password, h.salt);
  return h;
}

bool CheckPassword(const PasswordHash& stored, std::string_view password) {
  // A record without a password matches nothing, not even an empty input.
  if (stored.Empty()) return false;
  return SecretEquals(Derive(password, stored.salt), stored.hash);
}

bool SecretEquals(std::string_view a, std::string_view b) {
  // CRYPTO_memcmp reads a.size() bytes from both sides, so unequal lengths must be ruled out
  // first.
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace orv::devstack
