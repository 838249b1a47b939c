// Random tokens and password hashes. Only hashes are kept: a token or a
// password never sits in the devstack's memory longer than one request.
#pragma once

#include <string>
#include <string_view>

namespace orv::devstack {

// 32 random bytes as 64 lowercase hexadecimal characters.
std::string NewToken();
// The key a token is stored under (SHA-256, hex).
std::string TokenKey(std::string_view token);

struct PasswordHash {
  std::string salt;  // hex
  std::string hash;  // hex; empty: no password set
  [[nodiscard]] bool Empty() const { return hash.empty(); }
};
PasswordHash HashPassword(std::string_view password);
bool CheckPassword(const PasswordHash& stored, std::string_view password);

// Compares in time independent of where the texts differ.
bool SecretEquals(std::string_view a, std::string_view b);

}  // namespace orv::devstack
