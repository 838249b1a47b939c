// The chunk file header. Two versions share their first 45 bytes; version 1
// is 48 bytes long, version 2 is 80 bytes long and adds the SHA-1 digest of the
// chunk's decompressed data. Multi-byte integers are big-endian.
//
//   0  Version            1   22 NumberOfChunks  2   29 EncryptionIV        16
//   1  CompressionType    1   24 ChunkSizeKB     2   45 SourceChunkChecksum 20 (v2)
//   2  CompletedChecksum 20   26 Index           2   then reserved to 48 / 80
//                             28 EncryptionType  1
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"

namespace orv::zpk {

inline constexpr size_t kHeaderLenV1 = 48;
inline constexpr size_t kHeaderLenV2 = 80;
inline constexpr size_t kMaxHeaderLen = kHeaderLenV2;
// ChunkSizeKB counts units of this many bytes.
inline constexpr int64_t kChunkSizeUnit = 1000;

enum class CompressionType : uint8_t { kNone = 0, kXZ = 1 };
enum class EncryptionType : uint8_t { kNone = 0, kAES256 = 1 };

using Digest = std::array<uint8_t, 20>;
using IV = std::array<uint8_t, 16>;

struct HeaderV1 {
  uint8_t Version = 1;
  ::orv::zpk::CompressionType CompressionType{};
  Digest CompletedChecksum{};
  uint16_t NumberOfChunks{};
  uint16_t ChunkSizeKB{};
  uint16_t Index{};
  ::orv::zpk::EncryptionType EncryptionType{};
  IV EncryptionIV{};
};

struct Header {
  uint8_t Version = 2;
  ::orv::zpk::CompressionType CompressionType{};
  Digest CompletedChecksum{};
  uint16_t NumberOfChunks{};
  uint16_t ChunkSizeKB{};
  uint16_t Index{};
  ::orv::zpk::EncryptionType EncryptionType{};
  IV EncryptionIV{};
  Digest SourceChunkChecksum{};
};

using HeaderBuffer = std::array<uint8_t, kMaxHeaderLen>;

// The first 80 bytes of a file, read at once; bytes past the end of a shorter
// file are zero. An empty file fails with ErrEOF.
Result<HeaderBuffer> SampleFileHeader(const std::string& path);

// Decoding without validation (the caller knows the version).
Header HeaderFromBuffer(const HeaderBuffer& buf);
HeaderV1 HeaderV1FromBuffer(std::span<const uint8_t, kHeaderLenV1> buf);
// Encoding, reserved bytes zero; the Version field is written as it is.
std::vector<uint8_t> EncodeHeader(const HeaderV1& h);
std::vector<uint8_t> EncodeHeader(const Header& h);

// Header length of a version; 0 for a version that does not exist.
size_t HeaderLength(uint8_t version);

// Field getters over sampled header bytes. Each reads the version byte and
// decodes the whole header of that version. Unknown versions fail with
// "value not implemented on this method for this file version".
Result<CompressionType> GetCompressionType(std::span<const uint8_t> buf);
Result<uint16_t> GetNumberOfChunks(std::span<const uint8_t> buf);
Result<uint16_t> GetChunkSizeKB(std::span<const uint8_t> buf);
Result<uint16_t> GetIndex(std::span<const uint8_t> buf);
Result<EncryptionType> GetEncryptionType(std::span<const uint8_t> buf);
Result<IV> GetEncryptionIV(std::span<const uint8_t> buf);
// Version 1 fails with "value not supported in this zpk file version".
Result<Digest> GetSourceChunkChecksum(std::span<const uint8_t> buf);

}  // namespace orv::zpk
