/*
 * Builds a chunk file in memory. The parameters are checked and the compression and encryption
 * strategies chosen first, then the header is encoded, and last the data runs through a chain of
 * writers whose output is appended to the header.
 */
#include "zpk/chunk.h"

#include <algorithm>

#include "base/digest.h"
#include "zpk/compression.h"
#include "zpk/encryption.h"
#include "zpk/io.h"

namespace orv::zpk {

Result<std::vector<uint8_t>> BuildChunk(const ChunkParams& params, std::span<const uint8_t> data) {
  if (params.version != 1 && params.version != 2)
    return Fail(fmt::format("unknown zpk header version {}", params.version));
  // At 1000 KB, 1,000,000 bytes pass and one more fails. Dechunk places chunks at multiples of
  // this size, so a longer one would run into its neighbour.
  if (static_cast<int64_t>(data.size()) > static_cast<int64_t>(params.chunk_size_kb) * kChunkSizeUnit) {
    return Fail(
        fmt::format("chunk data of {} bytes exceeds the chunk size of {} KB", data.size(), params.chunk_size_kb));
  }
  auto compressor = CompressorFor(params.compression);
  if (!compressor) return Fail(compressor.error());
  std::unique_ptr<EncryptorFormat> encryptor;
  switch (params.encryption) {
    case EncryptionType::kNone:
      encryptor = std::make_unique<NoneEncryptorFormat>();
      break;
    case EncryptionType::kAES256: {
      auto aes = std::make_unique<AES256EncryptorFormat>();
      aes->SetKey(params.key);
      aes->SetIV(params.iv);
      encryptor = std::move(aes);
      break;
    }
    default:
      return Fail(fmt::format("unknown encryption type {}", static_cast<int>(params.encryption)));
  }

  // Both header versions share these fields.
  auto fill = [&params](auto& h) {
    h.CompressionType = params.compression;
    h.CompletedChecksum = params.completed_checksum;
    h.NumberOfChunks = params.number_of_chunks;
    h.ChunkSizeKB = params.chunk_size_kb;
    h.Index = params.index;
    h.EncryptionType = params.encryption;
    if (params.encryption == EncryptionType::kAES256) h.EncryptionIV = params.iv;
  };
  std::vector<uint8_t> out;
  if (params.version == 1) {
    HeaderV1 h;
    fill(h);
    out = EncodeHeader(h);
  } else {
    Header h;
    fill(h);
    Hasher sha(Hasher::Algorithm::kSha1);
    // The checksum covers the plain data, because Dechunk compares it after decompressing.
    sha.Update(data);
    const std::string digest = sha.FinishBytes();
    std::copy(digest.begin(), digest.end(), h.SourceChunkChecksum.begin());
    out = EncodeHeader(h);
  }

  BufferWriter payload;
  // The chain is built from its far end: data enters the compressor, goes on to the encryptor and
  // lands in payload. Encrypted bytes would hardly compress, so the order matters.
  auto encrypting = encryptor->NewWriter(std::make_unique<WriterRef>(payload));
  if (!encrypting) return Fail(encrypting.error());
  auto compressing = (*compressor)->NewWriter(std::move(*encrypting));
  if (!compressing) return Fail(compressing.error());
  if (auto s = (*compressing)->Write(data); !s) return Fail(s.error());
  // Closing flushes what the compressor still holds and closes the encryptor behind it, so payload
  // is complete only after this.
  if (auto s = (*compressing)->Close(); !s) return Fail(s.error());
  out.insert(out.end(), payload.Data().begin(), payload.Data().end());
  return out;
}

}  // namespace orv::zpk
