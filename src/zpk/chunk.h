// The producing side of chunk files: one piece of a file becomes a header
// followed by encrypt(compress(data)).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"
#include "zpk/header.h"

namespace orv::zpk {

struct ChunkParams {
  uint8_t version = 2;  // 1 or 2
  CompressionType compression = CompressionType::kXZ;
  EncryptionType encryption = EncryptionType::kAES256;
  Digest completed_checksum{};  // of the whole file
  uint16_t number_of_chunks = 1;
  uint16_t chunk_size_kb = 1000;
  uint16_t index = 0;
  std::array<uint8_t, 32> key{};  // used with AES
  IV iv{};                        // used with AES
};

// The complete chunk file for `data` (at most chunk_size_kb x 1000 bytes).
// The source checksum of a version 2 header is computed here.
Result<std::vector<uint8_t>> BuildChunk(const ChunkParams& params, std::span<const uint8_t> data);

}  // namespace orv::zpk
