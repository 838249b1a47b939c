// Message digests (SHA-1 for content, SHA-256 for launcher releases), CRC-32
// and random bytes.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace orv {

class Hasher {
 public:
  enum class Algorithm { kSha1, kSha256 };
  explicit Hasher(Algorithm a);
  ~Hasher();
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;
  void Update(std::span<const uint8_t> data);
  void Update(std::string_view data);
  std::string FinishHex();
  std::string FinishBytes();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

std::string Sha1Hex(std::string_view data);
std::string Sha256Hex(std::string_view data);
// Streams a file in pieces of up to 1 MiB, read ahead as one sequential pass;
// `on_piece` (if set) gets each piece's size.
Result<std::string> Sha1FileHex(const std::string& path, const std::function<void(int64_t)>& on_piece = {});
Result<std::string> Sha256FileHex(const std::string& path);

uint32_t Crc32(std::string_view data);

// `n` bytes from the system's cryptographic generator (tokens, keys, salts).
Result<std::string> RandomBytes(size_t n);

}  // namespace orv
