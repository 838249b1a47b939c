/*
 * Restores one chunk file into its slot of a larger output file. The header supplies the
 * compression, encryption, IV, index and sizes, which give the byte offset and the checks made
 * before the payload is read. The payload is then decrypted and decompressed in memory, the
 * reverse of BuildChunk, and written at that offset. The last chunk also sets the file's length,
 * and for a version 2 header the data's SHA-1 is compared with the stored one.
 */
#include "zpk/dechunk.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "base/digest.h"
#include "base/fs.h"
#include "base/strings.h"
#include "zpk/compression.h"
#include "zpk/encryption.h"
#include "zpk/header.h"
#include "zpk/io.h"

namespace orv::zpk {

namespace {

// Creates the output file and its folders when it is missing; an existing file
// is never truncated, since another chunk of it may be written right now.
Status EnsureOutputFile(const std::string& output_path) {
  auto exists = Exists(output_path);
  if (!exists || *exists) return {};
  if (auto s = MkdirAll(DirName(output_path), 0770); !s) return s;
  // Without O_EXCL, two calls that both found the file missing can both open it here, and without
  // O_TRUNC the later one leaves the other's data alone.
  auto fd = OpenFile(output_path, O_WRONLY | O_CREAT, 0666);
  if (!fd) return Fail(fd.error());
  return fd->Close();
}

}  // namespace

Status Dechunk(const std::string& chunk_path, const std::string& output_path, const Key& key,
               const DechunkOptions& options) {
  if (auto s = EnsureOutputFile(output_path); !s) return s;

  auto sample = SampleFileHeader(chunk_path);
  if (!sample) return Fail(sample.error());
  // A view into sample, which must stay alive while the getters below read from it.
  const std::span<const uint8_t> hb(*sample);
  auto compression = GetCompressionType(hb);
  if (!compression) return Fail(compression.error());
  auto chunk_size_kb = GetChunkSizeKB(hb);
  if (!chunk_size_kb) return Fail(chunk_size_kb.error());
  auto number_of_chunks = GetNumberOfChunks(hb);
  if (!number_of_chunks) return Fail(number_of_chunks.error());
  auto index = GetIndex(hb);
  if (!index) return Fail(index.error());
  auto encryption = GetEncryptionType(hb);
  if (!encryption) return Fail(encryption.error());
  auto iv = GetEncryptionIV(hb);
  if (!iv) return Fail(iv.error());

  const uint8_t version = (*sample)[0];
  // Stays empty for a version 1 header, which turns off the comparison at the end.
  std::string expected_checksum;
  if (version == 2) {
    auto sum = GetSourceChunkChecksum(hb);
    if (!sum) return Fail(sum.error());
    expected_checksum = HexEncode(std::span<const uint8_t>(*sum));
  }

  auto compressor = CompressorFor(*compression);
  if (!compressor) return Fail(compressor.error());
  std::unique_ptr<EncryptorFormat> encryptor;
  switch (*encryption) {
    case EncryptionType::kNone:
      encryptor = std::make_unique<NoneEncryptorFormat>();
      break;
    case EncryptionType::kAES256: {
      auto aes = std::make_unique<AES256EncryptorFormat>();
      aes->SetKey(key);
      aes->SetIV(*iv);
      encryptor = std::move(aes);
      break;
    }
    default:
      return Fail(fmt::format("unknown encryption type {}", static_cast<int>(*encryption)));
  }

  // The product needs 64 bits, since both header fields can reach 65535. With 1000 KB chunks,
  // index 2 starts at byte 2,000,000, whatever the length of the chunk in hand.
  const int64_t chunk_size = static_cast<int64_t>(*chunk_size_kb) * kChunkSizeUnit;
  const int64_t offset = static_cast<int64_t>(*index) * chunk_size;
  // Three chunks make index 2 the last. The cast wraps 0 - 1 to 65535, so a stored count of 0
  // makes index 65535 the last.
  const bool is_last = static_cast<uint16_t>(*number_of_chunks - 1) == *index;
  // A chunk can only lie inside the file its header describes: the last
  // position is NumberOfChunks - 1 (as 16-bit values, so 0 stands for 65536).
  const int64_t count = *number_of_chunks == 0 ? 65536 : *number_of_chunks;
  if (*index >= count) {
    return Fail(fmt::format("chunk index {} is beyond the chunk count {} of {}", *index, count, chunk_path));
  }
  // An offset equal to the limit passes, as an empty chunk may sit at the very end, for instance
  // in a file of size 0. The check after decompression covers the data's real length.
  if (options.max_output_size >= 0 && offset > options.max_output_size) {
    return Fail(fmt::format("chunk {} of {} starts at byte {}, beyond the file's size of {} bytes", *index, chunk_path,
                            offset, options.max_output_size));
  }

  auto out = OpenFile(output_path, O_WRONLY | O_CREAT, 0644);
  if (!out) return Fail(out.error());
  auto in = OpenFile(chunk_path, O_RDONLY);
  if (!in) return Fail(in.error());
  auto info = StatFile(in->Get(), chunk_path);
  if (!info) return Fail(info.error());
  const auto file_size = info->size;
  if (file_size == 0) return Fail("chunk size is zero");
  const auto header_len = static_cast<int64_t>(HeaderLength(version));
  // Past this check file_size - header_len cannot be negative, which the cast to size_t below
  // relies on. A file of exactly the header's length passes with an empty payload.
  if (file_size < header_len) {
    return Fail(
        fmt::format("chunk file {} is shorter than its header ({} of {} bytes)", chunk_path, file_size, header_len));
  }
  // The header is stored in plain form, so the decryptor must start right after it.
  if (auto at = Seek(in->Get(), header_len, chunk_path); !at) return Fail(at.error());

  auto decrypting = encryptor->NewReader(std::make_unique<FdReader>(in->Get()));
  if (!decrypting) return Fail(decrypting.error());
  auto compressed = ReadAll(**decrypting, static_cast<size_t>(file_size - header_len));
  if (!compressed) return Fail(compressed.error());

  auto decompressing = (*compressor)->NewReader(std::make_unique<BytesReader>(*compressed));
  if (!decompressing) return Fail(decompressing.error());
  // Chunk data is rarely more than a few times its compressed size; a full
  // chunk then lands in one buffer without regrowing, and a header that
  // claims a huge chunk size costs nothing up front.
  const size_t expected = std::max<size_t>(64 * 1024, compressed->size() * 8);
  auto data = ReadUpTo(**decompressing, static_cast<size_t>(chunk_size), expected);
  if (!data) return Fail(data.error());
  const auto n = static_cast<int64_t>(data->size());

  // Uses the real length, so a short last chunk fits: with a limit of 2,500,000 and an offset of
  // 2,000,000, 500,000 bytes pass and 500,001 fail.
  if (options.max_output_size >= 0 && offset + n > options.max_output_size) {
    return Fail(fmt::format("chunk {} of {} would end at byte {}, beyond the file's size of {} bytes", *index,
                            chunk_path, offset + n, options.max_output_size));
  }
  if (auto s = WriteAt(out->Get(), *data, offset, output_path); !s) return s;
  // Only the last chunk knows where the file ends: 500,000 bytes at offset 2,000,000 make it
  // 2,500,000 long, and anything an older, longer file had beyond that is cut off.
  if (is_last) {
    if (auto s = TruncateFile(out->Get(), offset + n, output_path); !s) return s;
  }
  if (auto s = out->Close(); !s) return s;
  if (auto s = in->Close(); !s) return s;

  // Hashes the decompressed buffer in memory, not the output file read back.
  if (!expected_checksum.empty()) {
    Hasher h(Hasher::Algorithm::kSha1);
    h.Update(std::span<const uint8_t>(*data));
    const std::string actual = h.FinishHex();
    if (actual != expected_checksum) {
      return Fail(fmt::format(
          "deflated chunk checksum ({}) does not match the source chunk checksum ({}) from the heade for file {} {}",
          actual, expected_checksum, chunk_path, output_path));
    }
  }
  return {};
}

}  // namespace orv::zpk
