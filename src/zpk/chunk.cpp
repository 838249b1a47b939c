#include "zpk/chunk.h"

#include <algorithm>

#include "base/digest.h"
#include "zpk/compression.h"
#include "zpk/encryption.h"
#include "zpk/io.h"

namespace orv::zpk {

Result<std::vector<uint8_t>> BuildChunk(const ChunkSpec& spec, std::span<const uint8_t> data) {
  if (spec.version != 1 && spec.version != 2) return Fail(fmt::format("unknown zpk header version {}", spec.version));
  if (static_cast<int64_t>(data.size()) > static_cast<int64_t>(spec.chunk_size_kb) * kChunkSizeUnit) {
    return Fail(fmt::format("chunk data of {} bytes exceeds the chunk size of {} KB", data.size(), spec.chunk_size_kb));
  }
  auto compressor = CompressorFor(spec.compression);
  if (!compressor) return Fail(compressor.error());
  std::unique_ptr<EncryptorFormat> encryptor;
  switch (spec.encryption) {
    case EncryptionType::kNone:
      encryptor = std::make_unique<NoneEncryptorFormat>();
      break;
    case EncryptionType::kAES256: {
      auto aes = std::make_unique<AES256EncryptorFormat>();
      aes->SetKey(spec.key);
      aes->SetIV(spec.iv);
      encryptor = std::move(aes);
      break;
    }
    default:
      return Fail(fmt::format("unknown encryption type {}", static_cast<int>(spec.encryption)));
  }

  // Both header versions share these fields.
  auto fill = [&spec](auto& h) {
    h.CompressionType = spec.compression;
    h.CompletedChecksum = spec.completed_checksum;
    h.NumberOfChunks = spec.number_of_chunks;
    h.ChunkSizeKB = spec.chunk_size_kb;
    h.Index = spec.index;
    h.EncryptionType = spec.encryption;
    if (spec.encryption == EncryptionType::kAES256) h.EncryptionIV = spec.iv;
  };
  std::vector<uint8_t> out;
  if (spec.version == 1) {
    HeaderV1 h;
    fill(h);
    out = EncodeHeader(h);
  } else {
    Header h;
    fill(h);
    Hasher sha(Hasher::Algorithm::kSha1);
    sha.Update(data);
    const std::string digest = sha.FinishBytes();
    std::copy(digest.begin(), digest.end(), h.SourceChunkChecksum.begin());
    out = EncodeHeader(h);
  }

  BufferWriter payload;
  auto encrypting = encryptor->NewWriter(std::make_unique<WriterRef>(payload));
  if (!encrypting) return Fail(encrypting.error());
  auto compressing = (*compressor)->NewWriter(std::move(*encrypting));
  if (!compressing) return Fail(compressing.error());
  if (auto s = (*compressing)->Write(data); !s) return Fail(s.error());
  if (auto s = (*compressing)->Close(); !s) return Fail(s.error());
  out.insert(out.end(), payload.Data().begin(), payload.Data().end());
  return out;
}

}  // namespace orv::zpk
