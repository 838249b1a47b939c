/*
 * Exercises the AES-256-CBC stream writer and reader over in-memory sources and sinks, along with
 * the format object that creates both. Encrypt drives the writer and Decrypt drains the reader in
 * pieces of a chosen size, while RawCbc goes straight to OpenSSL so that a test can inspect or
 * forge the padding itself. The helpers share one fixed IV and, by default, one key, so equal
 * plaintext gives equal ciphertext and their results can be compared. Failures are mostly matched
 * by exact message, so rewording an error in the tested code breaks these tests.
 */
#include "zpk/encryption.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "test_streams.h"

namespace orv::zpk {
namespace {

using testing::FailingReader;
using testing::RandomBytes;
using testing::ReadInPieces;

// The bytes run 1, 8, 15 and so on up to 31 * 7 + 1 = 218, all distinct and without wrapping, so a
// dropped or swapped key byte changes the ciphertext.
const std::array<uint8_t, 32> kKey = [] {
  std::array<uint8_t, 32> k{};
  for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(i * 7 + 1);
  return k;
}();
const IV kIV = [] {
  IV v{};
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(0xF0 - i);
  return v;
}();

// Close has to come before the data is read, because the padded last block can only be formed once
// the end of the input is known. WriterRef lets the writer own a wrapper while the sink itself
// stays here, and the Closed check requires that closing the writer also closes its destination.
std::vector<uint8_t> Encrypt(std::span<const uint8_t> plain, const std::array<uint8_t, 32>& key = kKey) {
  BufferWriter sink;
  auto w = NewAES256EncryptWriter(std::make_unique<WriterRef>(sink), key, kIV);
  EXPECT_TRUE(w);
  EXPECT_TRUE((*w)->Write(plain));
  EXPECT_TRUE((*w)->Close());
  EXPECT_TRUE(sink.Closed());
  return sink.Data();
}

// Raw CBC without any padding handling: ciphertext whose plaintext we choose
// to the last byte.
std::vector<uint8_t> RawCbc(std::span<const uint8_t> plain, bool encrypt) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, kKey.data(), kIV.data(), encrypt ? 1 : 0);
  // With padding on, OpenSSL would hold back the last block when decrypting and expect a final
  // call. With it off, the update call emits each whole block, so plain must be a multiple of 16
  // bytes long.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  std::vector<uint8_t> out(plain.size());
  int len = 0;
  EVP_CipherUpdate(ctx, out.data(), &len, plain.data(), static_cast<int>(plain.size()));
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

Result<std::vector<uint8_t>> Decrypt(std::vector<uint8_t> cipher, size_t piece) {
  auto r = NewAES256DecryptReader(std::make_unique<BytesReader>(cipher), kKey, kIV);
  if (!r) return Fail(r.error());
  // The reader borrows `cipher`, which lives until this returns.
  return ReadInPieces(**r, piece);
}

TEST(AesTest, RoundTripNeverDeliversPaddingWhateverTheReadSizes) {
  for (size_t len : {0UL, 1UL, 15UL, 16UL, 17UL, 4095UL, 4096UL, 4097UL, 300001UL}) {
    const auto plain = RandomBytes(len, static_cast<uint32_t>(len));
    const auto cipher = Encrypt(plain);
    // Padding is added even to a whole number of blocks: 15 bytes give 16, but 16 bytes give 32
    // and empty input gives 16.
    ASSERT_EQ(cipher.size(), (len / 16 + 1) * 16) << len;
    // PKCS#7: the last block decrypts to k bytes of value k; a whole block of 16s after full blocks.
    const auto raw = RawCbc(cipher, false);
    // Ranges from 1 to 16: a length of 17 gives 15, and a length of 16 gives 16 rather than 0.
    const uint8_t k = static_cast<uint8_t>(16 - len % 16);
    EXPECT_EQ(raw.back(), k) << len;
    EXPECT_TRUE(std::all_of(raw.end() - k, raw.end(), [&](uint8_t b) { return b == k; })) << len;
    // The sizes fall below, on and just past a block, and the last one exceeds the longest input.
    for (size_t piece : {1UL, 7UL, 16UL, 17UL, 4096UL, 1UL << 20}) {
      auto back = Decrypt(cipher, piece);
      ASSERT_TRUE(back) << len << "/" << piece << ": " << back.error().Message();
      EXPECT_EQ(*back, plain) << len << "/" << piece;
    }
  }
}

TEST(AesTest, WriterAcceptsUnalignedWrites) {
  const auto plain = RandomBytes(1000, 3);
  BufferWriter sink;
  auto w = NewAES256EncryptWriter(std::make_unique<WriterRef>(sink), kKey, kIV);
  ASSERT_TRUE(w);
  // Steps go 1, 4, 13, 3, 10, 31 and so on, staying between 1 and 37, so writes start and end at
  // many offsets within a block. The remainder plus one is never zero, so the loop always
  // advances.
  for (size_t pos = 0, step = 1; pos < plain.size(); pos += step, step = step * 3 % 37 + 1) {
    ASSERT_TRUE((*w)->Write(std::span(plain).subspan(pos, std::min(step, plain.size() - pos))));
  }
  ASSERT_TRUE((*w)->Close());
  EXPECT_EQ(sink.Data(), Encrypt(plain));
}

TEST(AesTest, BadLastBlocksAreRefused) {
  struct Case {
    const char* name;
    std::vector<uint8_t> tail;  // the end of the decrypted last block
    const char* want;
  };
  // A size error means the last byte lies outside 1 to 16. A bytes error means the count is in
  // range but a byte it covers differs: 3, 2, 3 claims three bytes and the middle one is wrong.
  // The last case puts the wrong byte first in the block, so a check that stops short of all 16
  // would miss it.
  const std::vector<Case> cases = {
      {"padding byte zero", {0}, "invalid padding size"},
      {"padding byte 17", {17}, "invalid padding size"},
      {"padding byte 255", {255}, "invalid padding size"},
      {"03 02 03", {3, 2, 3}, "invalid padding bytes"},
      {"16 bytes, one wrong",
       {15, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16},
       "invalid padding bytes"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> plain = RandomBytes(48, 9);
    std::copy(c.tail.begin(), c.tail.end(), plain.end() - static_cast<std::ptrdiff_t>(c.tail.size()));
    for (size_t piece : {1UL, 16UL, 4096UL}) {
      auto r = Decrypt(RawCbc(plain, true), piece);
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().Message(), c.want) << c.name << "/" << piece;
    }
  }
}

TEST(AesTest, BlocksBeforeAnErrorAreDeliveredFirst) {
  std::vector<uint8_t> plain = RandomBytes(64, 4);
  plain.back() = 0;
  const auto cipher = RawCbc(plain, true);
  auto reader = NewAES256DecryptReader(std::make_unique<BytesReader>(cipher), kKey, kIV);
  ASSERT_TRUE(reader);
  std::vector<uint8_t> buf(100);
  auto n = (*reader)->Read(buf);
  ASSERT_TRUE(n);
  // Of the four blocks, three are delivered although the buffer has room for 100 bytes; the bad
  // fourth one is reported by the next Read.
  EXPECT_EQ(*n, 48U);
  EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + 48, buf.begin()));
  auto e = (*reader)->Read(buf);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().Message(), "invalid padding size");
}

TEST(AesTest, SourceEndsAndSourceErrors) {
  // Empty source: end of file at once.
  auto empty = Decrypt({}, 16);
  // The writer never produces this input, since even empty plaintext encrypts to one block.
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  // Ending inside a block.
  auto cipher = Encrypt(RandomBytes(40, 5));
  // 40 bytes encrypt to 48, and the cut leaves 45: two whole blocks and 13 bytes of a third.
  cipher.resize(cipher.size() - 3);
  auto cut = Decrypt(cipher, 4096);
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().Is(ErrUnexpectedEOF));

  // Other source errors come through as they are.
  const Error boom = Error::New("disk on fire");
  auto whole = Encrypt(RandomBytes(100, 6));
  // Four whole blocks, so the source fails exactly on a block boundary, where a normal end of file
  // would lead to the padding check instead.
  whole.resize(64);
  auto r = NewAES256DecryptReader(std::make_unique<FailingReader>(whole, boom), kKey, kIV);
  ASSERT_TRUE(r);
  auto got = ReadInPieces(**r, 4096);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(boom));
}

TEST(AesTest, FormatRefusesUnsetKeyOrIVAndReaderChecksLengths) {
  AES256EncryptorFormat f;
  const std::string no_key = "encryption key is not set, you must call AES256EncryptorFormat.setKey()";
  const std::string no_iv = "encryption iv is not set, you must call AES256EncryptorFormat.setIV()";
  EXPECT_EQ(f.NewReader(std::make_unique<BytesReader>(std::span<const uint8_t>())).error().Message(), no_key);
  EXPECT_EQ(f.NewWriter(std::make_unique<BufferWriter>()).error().Message(), no_key);
  f.SetIV(kIV);
  // The key is checked before the IV, so setting only the IV still reports the missing key.
  EXPECT_EQ(f.NewReader(std::make_unique<BytesReader>(std::span<const uint8_t>())).error().Message(), no_key);
  AES256EncryptorFormat g;
  g.SetKey(kKey);
  EXPECT_EQ(g.NewReader(std::make_unique<BytesReader>(std::span<const uint8_t>())).error().Message(), no_iv);
  EXPECT_EQ(g.NewWriter(std::make_unique<BufferWriter>()).error().Message(), no_iv);
  g.SetIV(kIV);
  const auto plain = RandomBytes(33, 8);
  const auto cipher = Encrypt(plain);
  auto r = g.NewReader(std::make_unique<BytesReader>(cipher));
  ASSERT_TRUE(r);
  EXPECT_EQ(*ReadInPieces(**r, 5), plain);

  // Wrong lengths are refused when the reader is created, before any data is read.
  auto short_iv =
      NewAES256DecryptReader(std::make_unique<BytesReader>(cipher), kKey, std::span<const uint8_t>(kIV.data(), 15));
  ASSERT_FALSE(short_iv);
  EXPECT_EQ(short_iv.error().Message(), "invalid IV length");
  auto short_key =
      NewAES256DecryptReader(std::make_unique<BytesReader>(cipher), std::span<const uint8_t>(kKey.data(), 31), kIV);
  ASSERT_FALSE(short_key);
  EXPECT_EQ(short_key.error().Message(), "aes: invalid key size 31");
}

}  // namespace
}  // namespace orv::zpk
