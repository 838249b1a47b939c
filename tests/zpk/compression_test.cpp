#include "zpk/compression.h"

#include <gtest/gtest.h>
#include <lzma.h>

#include "test_streams.h"

namespace orv::zpk {
namespace {

using testing::RandomBytes;
using testing::ReadInPieces;
using testing::TextBytes;

std::vector<uint8_t> Compress(std::span<const uint8_t> data) {
  BufferWriter sink;
  XZCompressorFormat xz;
  auto w = xz.NewWriter(std::make_unique<WriterRef>(sink));
  EXPECT_TRUE(w);
  EXPECT_TRUE((*w)->Write(data));
  EXPECT_TRUE((*w)->Close());
  EXPECT_TRUE(sink.Closed());
  return sink.Data();
}

Result<std::vector<uint8_t>> Decompress(std::span<const uint8_t> xz_bytes, size_t piece) {
  XZCompressorFormat xz;
  auto r = xz.NewReader(std::make_unique<BytesReader>(xz_bytes));
  if (!r) return Fail(r.error());
  return ReadInPieces(**r, piece);
}

// An XZ stream of `data` whose block header declares a dictionary of
// `dict_byte` (LZMA2 encoding: 28 is 64 MiB, 29 is 96 MiB) without the cost
// of an encoder that large.
std::vector<uint8_t> WithDictionaryByte(std::span<const uint8_t> data, uint8_t dict_byte) {
  lzma_options_lzma opt{};
  lzma_lzma_preset(&opt, 0);
  opt.dict_size = 4096;
  lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  std::vector<uint8_t> out(data.size() + 1024);
  size_t out_pos = 0;
  EXPECT_EQ(lzma_stream_buffer_encode(filters, LZMA_CHECK_CRC64, nullptr, data.data(), data.size(), out.data(),
                                      &out_pos, out.size()),
            LZMA_OK);
  out.resize(out_pos);
  // The block header follows the 12-byte stream header: size, flags, the
  // sizes the flags announce, filter id 0x21, property size 1, the dictionary
  // byte, padding, CRC32.
  const size_t start = 12;
  const size_t header_size = (static_cast<size_t>(out[start]) + 1) * 4;
  const uint8_t flags = out[start + 1];
  size_t pos = start + 2;
  auto skip_vli = [&] {
    while (out[pos] & 0x80) ++pos;
    ++pos;
  };
  if (flags & 0x40) skip_vli();
  if (flags & 0x80) skip_vli();
  EXPECT_EQ(out[pos], 0x21);
  EXPECT_EQ(out[pos + 1], 0x01);
  out[pos + 2] = dict_byte;
  const uint32_t crc = lzma_crc32(out.data() + start, header_size - 4, 0);
  for (size_t i = 0; i < 4; ++i) out[start + header_size - 4 + i] = static_cast<uint8_t>(crc >> (8 * i));
  return out;
}

TEST(XZTest, RoundTripWritesStandardStreams) {
  for (size_t len : {0UL, 1UL, 70000UL}) {
    for (const auto& plain : {TextBytes(len, 1), RandomBytes(len, 2)}) {
      const auto packed = Compress(plain);
      // Stream magic and the default check (CRC64) in the stream flags.
      ASSERT_GE(packed.size(), 12U);
      EXPECT_EQ(std::vector<uint8_t>(packed.begin(), packed.begin() + 6),
                (std::vector<uint8_t>{0xFD, '7', 'z', 'X', 'Z', 0x00}));
      EXPECT_EQ(packed[7], LZMA_CHECK_CRC64);
      for (size_t piece : {1UL, 4096UL, 1UL << 20}) {
        auto back = Decompress(packed, piece);
        ASSERT_TRUE(back) << back.error().Message();
        EXPECT_EQ(*back, plain) << len << "/" << piece;
      }
    }
  }
  EXPECT_LT(Compress(TextBytes(70000, 1)).size(), 20000U);
}

TEST(XZTest, ReadsConcatenatedStreams) {
  const auto a = TextBytes(1000, 3);
  const auto b = RandomBytes(500, 4);
  auto both = Compress(a);
  const auto second = Compress(b);
  both.insert(both.end(), second.begin(), second.end());
  auto back = Decompress(both, 333);
  ASSERT_TRUE(back);
  std::vector<uint8_t> want = a;
  want.insert(want.end(), b.begin(), b.end());
  EXPECT_EQ(*back, want);
}

TEST(XZTest, DamagedInputFails) {
  const auto plain = TextBytes(50000, 5);
  const auto good = Compress(plain);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  std::vector<uint8_t> flipped = good;
  flipped[good.size() / 2] ^= 0x55;
  std::vector<uint8_t> truncated(good.begin(), good.end() - 20);
  std::vector<uint8_t> garbage = RandomBytes(300, 6);
  std::vector<uint8_t> trailing = good;
  trailing.push_back('x');
  for (const Case& c : {Case{"flipped", flipped}, Case{"truncated", truncated}, Case{"not xz", garbage},
                        Case{"trailing garbage", trailing}, Case{"empty", {}}}) {
    auto r = Decompress(c.bytes, 4096);
    EXPECT_FALSE(r) << c.name;
  }
  auto cut = Decompress(truncated, 4096);
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().Is(ErrUnexpectedEOF)) << cut.error().Message();
}

TEST(XZTest, DictionaryLimitIs64MiB) {
  const auto plain = TextBytes(3000, 7);
  auto at_limit = Decompress(WithDictionaryByte(plain, 28), 4096);
  ASSERT_TRUE(at_limit) << at_limit.error().Message();
  EXPECT_EQ(*at_limit, plain);
  auto above = Decompress(WithDictionaryByte(plain, 29), 4096);
  ASSERT_FALSE(above);
  EXPECT_EQ(above.error().Message(), "xz: the stream needs a dictionary larger than 64 MiB");
}

TEST(XZTest, StrategiesByHeaderByte) {
  EXPECT_TRUE(CompressorFor(CompressionType::kNone));
  EXPECT_TRUE(CompressorFor(CompressionType::kXZ));
  auto unknown = CompressorFor(static_cast<CompressionType>(2));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Message(), "unknown compression type 2");
  // None hands the very same stream back.
  auto src = std::make_unique<BytesReader>(std::span<const uint8_t>());
  Reader* raw = src.get();
  NoneCompressorFormat none;
  EXPECT_EQ(none.NewReader(std::move(src))->get(), raw);
}

}  // namespace
}  // namespace orv::zpk
