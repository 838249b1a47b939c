/*
 * Converts chunk headers between bytes and structs, one field at a time at fixed offsets, so
 * neither struct layout nor the machine's byte order matters. Two templates handle the fields both
 * versions share, and the version 2 functions add the digest at byte 45. The field getters go
 * through Decode, which picks the layout from the first byte and returns the wider Header for
 * either version. No decoded header is kept, so asking for several fields decodes it several
 * times.
 */
#include "zpk/header.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/fs.h"

namespace orv::zpk {

namespace {

// High byte first: 0x01 0x2C gives 300. The byte is promoted to int before the shift, so no bits
// are lost.
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

// Needs 45 readable bytes at b and checks no values: a type byte outside the named enumerators is
// carried through the cast as it is.
template <class H>
void DecodeCommon(const uint8_t* b, H& h) {
  h.Version = b[0];
  h.CompressionType = static_cast<CompressionType>(b[1]);
  std::copy_n(b + 2, 20, h.CompletedChecksum.begin());
  h.NumberOfChunks = Get16(b + 22);
  h.ChunkSizeKB = Get16(b + 24);
  h.Index = Get16(b + 26);
  h.EncryptionType = static_cast<EncryptionType>(b[28]);
  std::copy_n(b + 29, 16, h.EncryptionIV.begin());
}

template <class H>
void EncodeCommon(const H& h, uint8_t* b) {
  b[0] = h.Version;
  b[1] = static_cast<uint8_t>(h.CompressionType);
  std::copy(h.CompletedChecksum.begin(), h.CompletedChecksum.end(), b + 2);
  Put16(b + 22, h.NumberOfChunks);
  Put16(b + 24, h.ChunkSizeKB);
  Put16(b + 26, h.Index);
  b[28] = static_cast<uint8_t>(h.EncryptionType);
  std::copy(h.EncryptionIV.begin(), h.EncryptionIV.end(), b + 29);
}

// Built on the first call, so its use does not depend on the order in which globals are
// initialised.
const Error& ErrVersionNotImplemented() {
  static const Error e = Error::New("value not implemented on this method for this file version");
  return e;
}

// The header as its version defines it, widened to the version 2 record (a
// version 1 header has no source checksum).
Result<Header> Decode(std::span<const uint8_t> buf) {
  if (buf.empty()) return Fail(ErrVersionNotImplemented());
  const size_t len = HeaderLength(buf[0]);
  if (len == 0) return Fail(ErrVersionNotImplemented());
  // Only too few bytes are refused. An 80-byte sample holding a version 1 header passes, and its
  // first 48 bytes are used. The check must precede first<>() and copy_n below, which do not test
  // the length themselves.
  if (buf.size() < len)
    return Fail(fmt::format("zpk header of version {} needs {} bytes, got {}", buf[0], len, buf.size()));
  if (len == kHeaderLenV1) {
    const HeaderV1 v1 = HeaderV1FromBuffer(buf.first<kHeaderLenV1>());
    Header h;
    h.Version = v1.Version;
    h.CompressionType = v1.CompressionType;
    h.CompletedChecksum = v1.CompletedChecksum;
    h.NumberOfChunks = v1.NumberOfChunks;
    h.ChunkSizeKB = v1.ChunkSizeKB;
    h.Index = v1.Index;
    h.EncryptionType = v1.EncryptionType;
    h.EncryptionIV = v1.EncryptionIV;
    return h;
  }
  HeaderBuffer b{};
  std::copy_n(buf.begin(), kHeaderLenV2, b.begin());
  return HeaderFromBuffer(b);
}

}  // namespace

// Decode treats every nonzero length other than kHeaderLenV1 as version 2, so a new version added
// here needs its own branch there.
size_t HeaderLength(uint8_t version) {
  switch (version) {
    case 1:
      return kHeaderLenV1;
    case 2:
      return kHeaderLenV2;
    default:
      return 0;
  }
}

Result<HeaderBuffer> SampleFileHeader(const std::string& path) {
  auto fd = OpenFile(path, O_RDONLY);
  if (!fd) return Fail(fd.error());
  HeaderBuffer buf{};
  auto n = ReadSome(fd->Get(), buf, path);
  if (!n) return Fail(n.error());
  // The count serves only to detect an empty file. A shorter header still comes back as 80 bytes,
  // so the length check in Decode cannot tell that the file ended early.
  if (*n == 0) return Fail(ErrEOF);
  return buf;
}

Header HeaderFromBuffer(const HeaderBuffer& buf) {
  Header h;
  DecodeCommon(buf.data(), h);
  // The digest takes bytes 45 to 64; the reserved bytes 65 to 79 are ignored.
  std::copy_n(buf.begin() + 45, 20, h.SourceChunkChecksum.begin());
  return h;
}

HeaderV1 HeaderV1FromBuffer(std::span<const uint8_t, kHeaderLenV1> buf) {
  HeaderV1 h;
  DecodeCommon(buf.data(), h);
  return h;
}

// The struct type sets the length, not its Version field. Filling with zeros first takes care of
// the reserved bytes 45 to 47.
std::vector<uint8_t> EncodeHeader(const HeaderV1& h) {
  std::vector<uint8_t> b(kHeaderLenV1, 0);
  EncodeCommon(h, b.data());
  return b;
}

std::vector<uint8_t> EncodeHeader(const Header& h) {
  std::vector<uint8_t> b(kHeaderLenV2, 0);
  EncodeCommon(h, b.data());
  std::copy(h.SourceChunkChecksum.begin(), h.SourceChunkChecksum.end(), b.begin() + 45);
  return b;
}

Result<CompressionType> GetCompressionType(std::span<const uint8_t> buf) {
  auto h = Decode(buf);
  if (!h) return Fail(h.error());
  return h->CompressionType;
}

Result<uint16_t> GetNumberOfChunks(std::span<const uint8_t> buf) {
  auto h = Decode(buf);
  if (!h) return Fail(h.error());
  return h->NumberOfChunks;
}

Result<uint16_t> GetChunkSizeKB(std::span<const uint8_t> buf) {
  auto h = Decode(buf);
  if (!h) return Fail(h.error());
  return h->ChunkSizeKB;
}

Result<uint16_t> GetIndex(std::span<const uint8_t> buf) {
  auto h = Decode(buf);
  if (!h) return Fail(h.error());
  return h->Index;
}

Result<EncryptionType> GetEncryptionType(std::span<const uint8_t> buf) {
  auto h = Decode(buf);
  if (!h) return Fail(h.error());
  return h->EncryptionType;
}

Result<IV> GetEncryptionIV(std::span<const uint8_t> buf) {
  auto h = Decode(buf);
  if (!h) return Fail(h.error());
  return h->EncryptionIV;
}

Result<Digest> GetSourceChunkChecksum(std::span<const uint8_t> buf) {
  auto h = Decode(buf);
  if (!h) return Fail(h.error());
  // Decode leaves the digest of a version 1 header at zeros; without this test they would be
  // returned as if they were a real checksum.
  if (h->Version == 1) return Fail("value not supported in this zpk file version");
  return h->SourceChunkChecksum;
}

}  // namespace orv::zpk
