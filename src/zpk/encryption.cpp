/*
 * Streams chunk payloads through AES-256-CBC using OpenSSL's EVP calls, with the PKCS#7 padding
 * added and checked here. A factory builds the reader or writer first and then sets up the cipher
 * inside it, so neither is handed out before InitCipher has succeeded. Reading moves ciphertext
 * from the source into one buffer, decrypts whole blocks into a second and copies from there to
 * the caller; writing gathers partial blocks and passes full runs on to the sink. The CBC chain
 * lives in the cipher context between calls, so one object serves one stream, in order.
 */
#include "zpk/encryption.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace orv::zpk {

namespace {

// Ciphertext taken from the source per round; a whole number of blocks.
constexpr size_t kCipherBufferSize = 256 * 1024;

// True for an empty span as well, since all_of holds on an empty range; the callers here pass
// fixed-size arrays.
bool AllZero(std::span<const uint8_t> b) {
  return std::all_of(b.begin(), b.end(), [](uint8_t v) { return v == 0; });
}

// Owns the EVP context. Copying is deleted because two owners would free the same pointer twice. A
// failed allocation leaves ctx null, which InitCipher reports and EVP_CIPHER_CTX_free accepts.
struct CipherCtx {
  CipherCtx() : ctx(EVP_CIPHER_CTX_new()) {}
  ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
  CipherCtx(const CipherCtx&) = delete;
  CipherCtx& operator=(const CipherCtx&) = delete;
  EVP_CIPHER_CTX* ctx;
};

// EVP takes bare pointers and reads 32 key bytes and 16 IV bytes whatever the spans hold, so both
// sizes must be checked before the call. The IV comes first: when both are wrong, its error is the
// one reported.
Status InitCipher(CipherCtx& c, std::span<const uint8_t> key, std::span<const uint8_t> iv, bool encrypt) {
  if (iv.size() != kAESBlockSize) return Fail("invalid IV length");
  if (key.size() != kAESKeySize) return Fail(fmt::format("aes: invalid key size {}", key.size()));
  if (c.ctx == nullptr ||
      EVP_CipherInit_ex(c.ctx, EVP_aes_256_cbc(), nullptr, key.data(), iv.data(), encrypt ? 1 : 0) != 1) {
    return Fail("aes: cannot set up the cipher");
  }
  // Padding is ours: its errors have texts of their own.
  EVP_CIPHER_CTX_set_padding(c.ctx, 0);
  return {};
}

// Runs whole blocks through the cipher; `out` may equal `in`.
Status CipherBlocks(CipherCtx& c, const uint8_t* in, size_t len, uint8_t* out) {
  size_t done = 0;
  while (done < len) {
    // EVP counts in int.
    const size_t piece = std::min<size_t>(len - done, 1U << 30);
    int out_len = 0;
    // With padding off, whole blocks come out as long as they went in. The 1 << 30 limit is itself
    // a multiple of 16, so splitting a long run never cuts a block, and any other output length is
    // a failure.
    if (EVP_CipherUpdate(c.ctx, out + done, &out_len, in + done, static_cast<int>(piece)) != 1 ||
        static_cast<size_t>(out_len) != piece) {
      return Fail("aes: cipher failure");
    }
    done += piece;
  }
  return {};
}

// Read drains out_ and calls Refill when it is empty. Both buffers have one byte more than
// kCipherBufferSize, so a full 256 KiB run can be decrypted while one ciphertext byte is still
// held back.
class AES256DecryptReader final : public Reader {
 public:
  explicit AES256DecryptReader(std::unique_ptr<Reader> src)
      : src_(std::move(src)),
        in_(std::make_unique_for_overwrite<uint8_t[]>(kCipherBufferSize + 1)),
        out_(std::make_unique_for_overwrite<uint8_t[]>(kCipherBufferSize + 1)) {}
  CipherCtx& Cipher() { return cipher_; }

  // Keeps refilling until buf is full, so a short count means that the stream ended or that an
  // error is waiting for the next call.
  Result<size_t> Read(std::span<uint8_t> buf) override {
    if (buf.empty()) return 0;
    size_t delivered = 0;
    while (delivered < buf.size()) {
      if (out_pos_ < out_len_) {
        const size_t n = std::min(buf.size() - delivered, out_len_ - out_pos_);
        std::memcpy(buf.data() + delivered, out_.get() + out_pos_, n);
        out_pos_ += n;
        delivered += n;
        continue;
      }
      if (pending_.Has()) break;
      if (finished_) break;
      // The error is parked instead of returned because buf may already hold bytes from earlier
      // rounds, which have to be delivered first.
      if (auto s = Refill(); !s) {
        pending_.Set(s.error());
        break;
      }
    }
    if (delivered > 0) return delivered;
    // Refill sets finished_ before it checks the last block, so after bad padding both conditions
    // hold. Testing the error first keeps it from passing as a clean end. Take leaves the error
    // stored, so further reads repeat it.
    if (pending_.Has()) return pending_.Take();
    return Fail(ErrEOF);
  }

 private:
  // Decrypts the next run of blocks into out_. A block is known to be the last
  // one only once the source has ended right after it; until then at least one
  // ciphertext byte is held back so that the last block is never handed out
  // before its padding was checked and stripped.
  Status Refill() {
    // Reset before anything can fail, so a failed refill leaves no plaintext for Read to deliver.
    out_len_ = 0;
    out_pos_ = 0;
    // Sixteen bytes are not enough to go on, since they may be the last block. A source giving 10
    // bytes at a time is read twice; of those 20 bytes, 16 are decrypted and 4 stay.
    while (!src_eof_ && in_len_ <= kAESBlockSize) {
      auto n = src_->Read(std::span(in_.get() + in_len_, kCipherBufferSize + 1 - in_len_));
      if (n) {
        in_len_ += *n;
      } else if (n.error().Is(ErrEOF)) {
        src_eof_ = true;
      } else {
        return Fail(n.error());
      }
    }
    if (src_eof_) {
      finished_ = true;
      // A refill in mid-stream keeps at least one byte back, so nothing is left here only if the
      // source was empty. That counts as an empty stream, not as missing padding.
      if (in_len_ == 0) return {};
      if (in_len_ % kAESBlockSize != 0) return Fail(ErrUnexpectedEOF);
      if (auto s = CipherBlocks(cipher_, in_.get(), in_len_, out_.get()); !s) return s;
      const size_t len = in_len_;
      in_len_ = 0;
      // The source is read only while at most 16 bytes are on hand, so this is exactly one block.
      // If it ends in 5, bytes 11 to 15 must all be 5 and the first 11 are delivered. A value of
      // 16 delivers nothing, and Read goes on to ErrEOF.
      const uint8_t p = out_[len - 1];
      if (p == 0 || p > kAESBlockSize) return Fail("invalid padding size");
      for (size_t i = len - p; i < len; ++i) {
        if (out_[i] != p) return Fail("invalid padding bytes");
      }
      out_len_ = len - p;
      return {};
    }
    // More follows: every whole block except the trailing held-back bytes.
    const size_t len = (in_len_ - 1) / kAESBlockSize * kAESBlockSize;
    // With 48 bytes on hand len is 32, because 47 / 16 gives two blocks; the third stays back as
    // it may be the last.
    if (auto s = CipherBlocks(cipher_, in_.get(), len, out_.get()); !s) return s;
    std::memmove(in_.get(), in_.get() + len, in_len_ - len);
    in_len_ -= len;
    out_len_ = len;
    return {};
  }

  std::unique_ptr<Reader> src_;
  CipherCtx cipher_;
  std::unique_ptr<uint8_t[]> in_;  // ciphertext not yet decrypted: in_len_ bytes
  size_t in_len_ = 0;
  std::unique_ptr<uint8_t[]> out_;  // plaintext not yet delivered: out_pos_ to out_len_
  size_t out_len_ = 0;
  size_t out_pos_ = 0;
  bool src_eof_ = false;
  bool finished_ = false;
  PendingError pending_;
};

// Passes full blocks on at once and keeps a partial one in block_. The destructor flushes nothing,
// so without Close the kept bytes and the padding never reach the sink.
class AES256EncryptWriter final : public Writer {
 public:
  explicit AES256EncryptWriter(std::unique_ptr<Writer> sink) : sink_(std::move(sink)) {}
  CipherCtx& Cipher() { return cipher_; }

  // With 10 bytes waiting, a write of 30 uses 6 to complete the block, encrypts the next 16
  // straight from the caller's data and keeps 8.
  Status Write(std::span<const uint8_t> data) override {
    if (closed_) return Fail("aes: write after close");
    if (buffered_ > 0) {
      const size_t n = std::min(data.size(), kAESBlockSize - buffered_);
      if (n > 0) std::memcpy(block_.data() + buffered_, data.data(), n);
      buffered_ += n;
      data = data.subspan(n);
      if (buffered_ < kAESBlockSize) return {};
      if (auto s = Emit(block_.data(), kAESBlockSize); !s) return s;
      buffered_ = 0;
    }
    const size_t whole = data.size() / kAESBlockSize * kAESBlockSize;
    if (whole > 0) {
      if (auto s = Emit(data.data(), whole); !s) return s;
    }
    // An empty span may carry a null pointer, which memcpy must never see.
    if (data.size() > whole) std::memcpy(block_.data(), data.data() + whole, data.size() - whole);
    buffered_ = data.size() - whole;
    return {};
  }

  Status Close() override {
    if (closed_) return {};
    // Set before any step that can fail, so a repeated Close never writes a second padding block.
    closed_ = true;
    // With 13 bytes waiting, k is 3 and the last three bytes become 3.
    const auto k = static_cast<uint8_t>(kAESBlockSize - buffered_);
    std::fill(block_.begin() + static_cast<std::ptrdiff_t>(buffered_), block_.end(), k);
    buffered_ = 0;
    if (auto s = Emit(block_.data(), kAESBlockSize); !s) return s;
    return sink_->Close();
  }

 private:
  // Encrypts into out_, which leaves the caller's data unchanged and reuses its capacity from call
  // to call.
  Status Emit(const uint8_t* data, size_t len) {
    out_.resize(len);
    if (auto s = CipherBlocks(cipher_, data, len, out_.data()); !s) return s;
    return sink_->Write(out_);
  }

  std::unique_ptr<Writer> sink_;
  CipherCtx cipher_;
  std::array<uint8_t, kAESBlockSize> block_{};
  size_t buffered_ = 0;
  std::vector<uint8_t> out_;
  bool closed_ = false;
};

}  // namespace

Result<std::unique_ptr<Reader>> NewAES256DecryptReader(std::unique_ptr<Reader> src, std::span<const uint8_t> key,
                                                       std::span<const uint8_t> iv) {
  auto r = std::make_unique<AES256DecryptReader>(std::move(src));
  if (auto s = InitCipher(r->Cipher(), key, iv, false); !s) return Fail(s.error());
  return r;
}

Result<std::unique_ptr<Writer>> NewAES256EncryptWriter(std::unique_ptr<Writer> sink, std::span<const uint8_t> key,
                                                       std::span<const uint8_t> iv) {
  auto w = std::make_unique<AES256EncryptWriter>(std::move(sink));
  if (auto s = InitCipher(w->Cipher(), key, iv, true); !s) return Fail(s.error());
  return w;
}

// No flag records whether the setters ran; the arrays start as zeros, and that content is what
// counts as not set.
Status AES256EncryptorFormat::CheckKeyAndIV() const {
  if (AllZero(key_)) return Fail("encryption key is not set, you must call AES256EncryptorFormat.setKey()");
  if (AllZero(iv_)) return Fail("encryption iv is not set, you must call AES256EncryptorFormat.setIV()");
  return {};
}

Result<std::unique_ptr<Reader>> AES256EncryptorFormat::NewReader(std::unique_ptr<Reader> src) {
  if (auto s = CheckKeyAndIV(); !s) return Fail(s.error());
  // EVP keeps its own copy of key and IV in the context, so this object may change or go away
  // while the reader is in use.
  return NewAES256DecryptReader(std::move(src), key_, iv_);
}

Result<std::unique_ptr<Writer>> AES256EncryptorFormat::NewWriter(std::unique_ptr<Writer> sink) {
  if (auto s = CheckKeyAndIV(); !s) return Fail(s.error());
  return NewAES256EncryptWriter(std::move(sink), key_, iv_);
}

}  // namespace orv::zpk
