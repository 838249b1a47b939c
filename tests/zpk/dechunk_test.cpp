#include "zpk/dechunk.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/digest.h"
#include "base/fs.h"
#include "base/strings.h"
#include "test_streams.h"
#include "test_util/temp_dir.h"
#include "zpk/chunk.h"

namespace orv::zpk {
namespace {

using testing::RandomBytes;
using testing::TextBytes;

const Key kKey = [] {
  Key k{};
  for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(0x30 + i);
  return k;
}();

std::string AsText(std::span<const uint8_t> b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

Digest Sha1Digest(std::span<const uint8_t> data) {
  Hasher h(Hasher::Algorithm::kSha1);
  h.Update(data);
  const std::string raw = h.FinishBytes();
  Digest d{};
  std::copy(raw.begin(), raw.end(), d.begin());
  return d;
}

struct Format {
  uint8_t version;
  CompressionType compression;
  EncryptionType encryption;
};

std::vector<Format> AllFormats() {
  std::vector<Format> out;
  for (uint8_t v : {1, 2}) {
    for (auto c : {CompressionType::kNone, CompressionType::kXZ}) {
      for (auto e : {EncryptionType::kNone, EncryptionType::kAES256}) out.push_back({v, c, e});
    }
  }
  return out;
}

std::string Describe(const Format& f) {
  return fmt::format("v{} c{} e{}", f.version, static_cast<int>(f.compression), static_cast<int>(f.encryption));
}

// Cuts `data` into chunk files named chunk<i>.zpk in `dir`; returns their paths.
std::vector<std::string> WriteChunks(const std::string& dir, std::span<const uint8_t> data, uint16_t chunk_size_kb,
                                     const Format& f) {
  const size_t s = static_cast<size_t>(chunk_size_kb) * 1000;
  const size_t n = (data.size() + s - 1) / s;
  std::vector<std::string> paths;
  for (size_t i = 0; i < n; ++i) {
    ChunkParams params;
    params.version = f.version;
    params.compression = f.compression;
    params.encryption = f.encryption;
    params.completed_checksum = Sha1Digest(data);
    params.number_of_chunks = static_cast<uint16_t>(n);
    params.chunk_size_kb = chunk_size_kb;
    params.index = static_cast<uint16_t>(i);
    params.key = kKey;
    params.iv.fill(static_cast<uint8_t>(i + 1));
    auto chunk = BuildChunk(params, data.subspan(i * s, std::min(s, data.size() - i * s)));
    EXPECT_TRUE(chunk) << chunk.error().Message();
    paths.push_back(fmt::format("{}/chunk{}.zpk", dir, i));
    EXPECT_TRUE(WriteFile(paths.back(), AsText(*chunk)));
  }
  return paths;
}

std::vector<uint8_t> Mixed(size_t n, uint32_t seed) {
  auto v = TextBytes(n, seed);
  const auto r = RandomBytes(n / 3, seed + 1);
  std::copy(r.begin(), r.end(), v.begin() + static_cast<std::ptrdiff_t>(n / 3));
  return v;
}

TEST(DechunkTest, ChunksInAnyOrderRebuildTheFileInEveryFormat) {
  // ChunkSizeKB 4 is 4000 bytes: three chunks, the last one at offset 8000.
  const auto data = Mixed(8010, 11);
  for (const Format& f : AllFormats()) {
    TempDir dir;
    const auto chunks = WriteChunks(dir.Path(), data, 4, f);
    ASSERT_EQ(chunks.size(), 3U);
    const std::string out = dir.Path() + "/out/nested/file.bin";

    ASSERT_TRUE(Dechunk(chunks[2], out, kKey)) << Describe(f);
    auto partial = ReadFile(out);
    ASSERT_TRUE(partial);
    ASSERT_EQ(partial->size(), 8010U) << Describe(f);
    EXPECT_EQ(partial->substr(8000), AsText(std::span(data).subspan(8000))) << Describe(f);
    EXPECT_EQ(partial->substr(0, 8000), std::string(8000, '\0')) << Describe(f);

    for (size_t i : {0, 1}) ASSERT_TRUE(Dechunk(chunks[i], out, kKey)) << Describe(f);
    EXPECT_EQ(*ReadFile(out), AsText(data)) << Describe(f);
  }
}

TEST(DechunkTest, LastChunkTruncatesAnOlderLongerFile) {
  const auto data = Mixed(9000, 12);
  TempDir dir;
  const auto chunks = WriteChunks(dir.Path(), data, 4, {2, CompressionType::kXZ, EncryptionType::kAES256});
  const std::string out = dir.Path() + "/game.pak";
  ASSERT_TRUE(WriteFile(out, std::string(20000, 'o')));
  for (size_t i : {0, 2, 1}) ASSERT_TRUE(Dechunk(chunks[i], out, kKey));
  EXPECT_EQ(*ReadFile(out), AsText(data));
}

TEST(DechunkTest, PlainTailIsCheckedAgainstItsDigestInVersionTwoOnly) {
  const std::vector<uint8_t> data = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
  TempDir dir;
  const auto v2 = WriteChunks(dir.Path(), data, 1, {2, CompressionType::kNone, EncryptionType::kNone});
  const std::string out = dir.Path() + "/ten";
  ASSERT_TRUE(WriteFile(out, std::string(50, 'x')));
  ASSERT_TRUE(Dechunk(v2[0], out, Key{}));
  EXPECT_EQ(*ReadFile(out), "0123456789");

  // A source checksum that does not match: the data is written all the same.
  auto bytes = *ReadFile(v2[0]);
  bytes[45] = static_cast<char>(bytes[45] ^ 1);
  ASSERT_TRUE(WriteFile(v2[0], bytes));
  const std::string actual = Sha1Hex("0123456789");
  const std::string out2 = dir.Path() + "/ten2";
  auto s = Dechunk(v2[0], out2, Key{});
  ASSERT_FALSE(s);
  const std::string want_expected = HexEncode(std::string_view(bytes).substr(45, 20));
  EXPECT_EQ(s.error().Message(),
            fmt::format("deflated chunk checksum ({}) does not match the source chunk checksum ({}) from the heade "
                        "for file {} {}",
                        actual, want_expected, v2[0], out2));
  EXPECT_EQ(*ReadFile(out2), "0123456789");

  // Version 1 carries no source checksum; the completed checksum is never checked.
  TempDir dir1;
  const auto v1 = WriteChunks(dir1.Path(), data, 1, {1, CompressionType::kNone, EncryptionType::kNone});
  auto b1 = *ReadFile(v1[0]);
  ASSERT_EQ(b1.size(), 48U + 10U);
  b1[2] = static_cast<char>(b1[2] ^ 0xFF);
  ASSERT_TRUE(WriteFile(v1[0], b1));
  ASSERT_TRUE(Dechunk(v1[0], dir1.Path() + "/ten", Key{}));
  EXPECT_EQ(*ReadFile(dir1.Path() + "/ten"), "0123456789");
}

TEST(DechunkTest, BadChunksAreRefusedBeforeTheOutputIsTouched) {
  const auto data = Mixed(8010, 13);
  struct Case {
    const char* name;
    Format format;
    std::function<void(std::string&)> damage;  // applied to chunk 2's bytes
    Key key = kKey;
    std::string want;  // the whole message, or empty when any failure will do
    DechunkOptions options{};
  };
  const Format xz_aes{2, CompressionType::kXZ, EncryptionType::kAES256};
  const Format xz_plain{2, CompressionType::kXZ, EncryptionType::kNone};
  const std::vector<Case> cases = {
      {"version 3", xz_aes, [](std::string& b) { b[0] = 3; }, kKey,
       "value not implemented on this method for this file version"},
      {"unknown compression", xz_aes, [](std::string& b) { b[1] = 5; }, kKey, "unknown compression type 5"},
      {"unknown encryption", xz_aes, [](std::string& b) { b[28] = 4; }, kKey, "unknown encryption type 4"},
      {"shorter than its header",
       {2, CompressionType::kNone, EncryptionType::kNone},
       [](std::string& b) { b.resize(60); },
       kKey,
       ""},
      {"all-zero key", xz_aes, [](std::string&) {}, Key{},
       "encryption key is not set, you must call AES256EncryptorFormat.setKey()"},
      {"wrong key", xz_aes, [](std::string&) {}, Key{1}, ""},
      {"ciphertext cut inside a block", xz_aes, [](std::string& b) { b.pop_back(); }, kKey, ""},
      {"corrupt xz", xz_plain, [](std::string& b) { b[b.size() - 30] ^= 0x40; }, kKey, ""},
      {"index beyond the chunk count",
       {1, CompressionType::kNone, EncryptionType::kNone},
       [](std::string& b) { b[27] = 9; },
       kKey,
       ""},
      {"data beyond the known file size", xz_aes, [](std::string&) {}, kKey, "",
       DechunkOptions{.max_output_size = 8005}},
      // A header claiming the last of 65535 chunks of 65.5 MB: the data would
      // land near 4.3 TB.
      {"huge offset",
       {1, CompressionType::kNone, EncryptionType::kNone},
       [](std::string& b) {
         b[22] = b[23] = b[24] = b[25] = static_cast<char>(0xFF);
         b[26] = static_cast<char>(0xFF);
         b[27] = static_cast<char>(0xFE);
       },
       kKey,
       "",
       DechunkOptions{.max_output_size = 8010}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const auto chunks = WriteChunks(dir.Path(), data, 4, c.format);
    auto bytes = *ReadFile(chunks[2]);
    c.damage(bytes);
    ASSERT_TRUE(WriteFile(chunks[2], bytes));
    const std::string out = dir.Path() + "/out";
    ASSERT_TRUE(WriteFile(out, "untouched"));
    auto s = Dechunk(chunks[2], out, c.key, c.options);
    ASSERT_FALSE(s) << c.name;
    if (!c.want.empty()) {
      EXPECT_EQ(s.error().Message(), c.want) << c.name;
    }
    EXPECT_EQ(*ReadFile(out), "untouched") << c.name << ": " << s.error().Message();
  }

  TempDir dir;
  const std::string empty = dir.Path() + "/empty.zpk";
  ASSERT_TRUE(WriteFile(empty, ""));
  auto e = Dechunk(empty, dir.Path() + "/out", kKey);
  ASSERT_FALSE(e);
  EXPECT_TRUE(e.error().Is(ErrEOF));
  auto m = Dechunk(dir.Path() + "/missing.zpk", dir.Path() + "/out", kKey);
  ASSERT_FALSE(m);
  EXPECT_TRUE(m.error().Is(ErrNotExist));
}

TEST(DechunkTest, KnownFileSizeAdmitsExactlyTheFile) {
  const auto data = Mixed(8010, 14);
  TempDir dir;
  const auto chunks = WriteChunks(dir.Path(), data, 4, {2, CompressionType::kXZ, EncryptionType::kAES256});
  const std::string out = dir.Path() + "/out";
  for (const auto& c : chunks) ASSERT_TRUE(Dechunk(c, out, kKey, DechunkOptions{.max_output_size = 8010}));
  EXPECT_EQ(*ReadFile(out), AsText(data));
}

}  // namespace
}  // namespace orv::zpk
