/*
 * Pins the byte layout of version 1 and version 2 headers and the getters that pick single fields
 * out of raw bytes. Encoded headers are checked at fixed offsets and then decoded or passed to the
 * getters, which holds both directions to the same layout. SampleV2 supplies the shared header,
 * with values chosen so that misplaced or swapped bytes show up. The last test covers sampling a
 * header from files that are short, long, empty or missing.
 */
#include "zpk/header.h"

#include <gtest/gtest.h>

#include <numeric>

#include "base/fs.h"
#include "test_util/temp_dir.h"

namespace orv::zpk {
namespace {

// Ascending bytes let the first and last byte of a field prove both its position and its length:
// Seq<20>(0xA0) must end in 0xB3.
template <size_t N>
std::array<uint8_t, N> Seq(uint8_t start) {
  std::array<uint8_t, N> a{};
  std::iota(a.begin(), a.end(), start);
  return a;
}

// Each 16-bit value has two different bytes, so a swap is visible: 0x0102 would read back as
// 0x0201. An Index of 0xFFFE also shows that the field is unsigned, as a signed one would turn
// negative.
Header SampleV2() {
  Header h;
  h.CompressionType = CompressionType::kXZ;
  h.CompletedChecksum = Seq<20>(0xA0);
  h.NumberOfChunks = 0x0102;
  h.ChunkSizeKB = 0x03E8;
  h.Index = 0xFFFE;
  h.EncryptionType = EncryptionType::kAES256;
  h.EncryptionIV = Seq<16>(0x40);
  h.SourceChunkChecksum = Seq<20>(0x60);
  return h;
}

TEST(HeaderTest, VersionTwoLayoutIsBigEndianAtFixedOffsets) {
  const std::vector<uint8_t> b = EncodeHeader(SampleV2());
  ASSERT_EQ(b.size(), kHeaderLenV2);
  // The offsets follow from the field sizes in order: 1 + 1 + 20 puts the three 16-bit numbers at
  // 22, 24 and 26, the encryption type at 28, the IV at 29 and the source checksum at 45. That
  // ends at 65, and zeros fill the rest up to 80.
  EXPECT_EQ(b[0], 2);
  EXPECT_EQ(b[1], 1);
  EXPECT_EQ(b[2], 0xA0);
  EXPECT_EQ(b[21], 0xA0 + 19);
  EXPECT_EQ(b[22], 0x01);
  EXPECT_EQ(b[23], 0x02);
  EXPECT_EQ(b[24], 0x03);
  EXPECT_EQ(b[25], 0xE8);
  EXPECT_EQ(b[26], 0xFF);
  EXPECT_EQ(b[27], 0xFE);
  EXPECT_EQ(b[28], 1);
  EXPECT_EQ(b[29], 0x40);
  EXPECT_EQ(b[44], 0x40 + 15);
  EXPECT_EQ(b[45], 0x60);
  EXPECT_EQ(b[64], 0x60 + 19);
  for (size_t i = 65; i < 80; ++i) EXPECT_EQ(b[i], 0) << i;

  HeaderBuffer buf{};
  std::copy(b.begin(), b.end(), buf.begin());
  const Header back = HeaderFromBuffer(buf);
  EXPECT_EQ(back.NumberOfChunks, 0x0102);
  EXPECT_EQ(back.ChunkSizeKB, 1000);
  EXPECT_EQ(back.Index, 0xFFFE);
  EXPECT_EQ(back.EncryptionIV, SampleV2().EncryptionIV);
  EXPECT_EQ(back.SourceChunkChecksum, SampleV2().SourceChunkChecksum);
  EXPECT_EQ(back.CompletedChecksum, SampleV2().CompletedChecksum);
}

TEST(HeaderTest, VersionOneIs48BytesWithoutSourceChecksum) {
  HeaderV1 h;
  h.NumberOfChunks = 7;
  h.Index = 6;
  h.ChunkSizeKB = 4;
  h.EncryptionIV = Seq<16>(1);
  const std::vector<uint8_t> b = EncodeHeader(h);
  ASSERT_EQ(b.size(), kHeaderLenV1);
  EXPECT_EQ(b[0], 1);
  // The fields end at 45, just where version 2 starts its source checksum, and three zero bytes
  // complete the 48.
  for (size_t i = 45; i < 48; ++i) EXPECT_EQ(b[i], 0);
  const HeaderV1 back = HeaderV1FromBuffer(std::span<const uint8_t, kHeaderLenV1>(b.data(), kHeaderLenV1));
  EXPECT_EQ(back.NumberOfChunks, 7);
  EXPECT_EQ(back.Index, 6);
  EXPECT_EQ(back.EncryptionIV, h.EncryptionIV);
}

TEST(HeaderTest, GettersReadEachVersionAndRefuseOthers) {
  HeaderBuffer v2{};
  const auto enc2 = EncodeHeader(SampleV2());
  std::copy(enc2.begin(), enc2.end(), v2.begin());
  EXPECT_EQ(*GetCompressionType(v2), CompressionType::kXZ);
  EXPECT_EQ(*GetNumberOfChunks(v2), 0x0102);
  EXPECT_EQ(*GetChunkSizeKB(v2), 1000);
  EXPECT_EQ(*GetIndex(v2), 0xFFFE);
  EXPECT_EQ(*GetEncryptionType(v2), EncryptionType::kAES256);
  EXPECT_EQ(*GetEncryptionIV(v2), SampleV2().EncryptionIV);
  EXPECT_EQ(*GetSourceChunkChecksum(v2), SampleV2().SourceChunkChecksum);

  // A version 1 header followed by bytes that would be a source checksum in version 2.
  HeaderBuffer v1 = v2;
  // Changing the version byte is enough, because the fields before offset 45 sit at the same place
  // in both versions.
  v1[0] = 1;
  EXPECT_EQ(*GetIndex(v1), 0xFFFE);
  auto sum = GetSourceChunkChecksum(v1);
  ASSERT_FALSE(sum);
  EXPECT_EQ(sum.error().Message(), "value not supported in this zpk file version");

  // These values lie on either side of the known versions and at the top of the byte's range.
  // Their message differs from the one for a known version that lacks the field.
  for (uint8_t version : {0, 3, 255}) {
    HeaderBuffer bad = v2;
    bad[0] = version;
    const std::string want = "value not implemented on this method for this file version";
    EXPECT_EQ(GetCompressionType(bad).error().Message(), want);
    EXPECT_EQ(GetNumberOfChunks(bad).error().Message(), want);
    EXPECT_EQ(GetChunkSizeKB(bad).error().Message(), want);
    EXPECT_EQ(GetIndex(bad).error().Message(), want);
    EXPECT_EQ(GetEncryptionType(bad).error().Message(), want);
    EXPECT_EQ(GetEncryptionIV(bad).error().Message(), want);
    EXPECT_EQ(GetSourceChunkChecksum(bad).error().Message(), want);
  }

  // Fewer bytes than the version's header length are refused, not over-read.
  EXPECT_FALSE(GetIndex(std::span<const uint8_t>(v2.data(), 79)));
  // The minimum depends on the version byte: 80 bytes for version 2, 48 for version 1. An empty
  // span does not even hold that byte.
  EXPECT_FALSE(GetIndex(std::span<const uint8_t>(v1.data(), 47)));
  EXPECT_TRUE(GetIndex(std::span<const uint8_t>(v1.data(), 48)));
  EXPECT_FALSE(GetIndex(std::span<const uint8_t>()));
}

TEST(HeaderTest, SampleFileHeaderPadsShortFilesAndRefusesEmptyOnes) {
  TempDir dir;
  const std::string short_file = dir.Path() + "/short";
  // The literal is split because a hex escape swallows every hex digit after it, and a to f are
  // hex digits; joined, they would become part of \x01. The file holds 2 + 8 = 10 bytes, so 'h' is
  // at index 9 and zeros start at 10.
  ASSERT_TRUE(WriteFile(short_file,
                        "\x02\x01"
                        "abcdefgh"));
  auto s = SampleFileHeader(short_file);
  ASSERT_TRUE(s);
  EXPECT_EQ((*s)[0], 2);
  EXPECT_EQ((*s)[9], 'h');
  for (size_t i = 10; i < s->size(); ++i) EXPECT_EQ((*s)[i], 0);

  const std::string long_file = dir.Path() + "/long";
  ASSERT_TRUE(WriteFile(long_file, std::string(100, 'x')));
  EXPECT_EQ((*SampleFileHeader(long_file))[79], 'x');

  const std::string empty = dir.Path() + "/empty";
  ASSERT_TRUE(WriteFile(empty, ""));
  auto e = SampleFileHeader(empty);
  ASSERT_FALSE(e);
  // An empty file is an error rather than a header made only of zeros, although a file of 10 bytes
  // is padded.
  EXPECT_TRUE(e.error().Is(ErrEOF));

  auto missing = SampleFileHeader(dir.Path() + "/missing");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrNotExist));
}

}  // namespace
}  // namespace orv::zpk
