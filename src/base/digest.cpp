/*
 * Computes message digests and random bytes through OpenSSL and CRC-32 checksums through zlib.
 * Data reaches a digest in pieces, in order, and a single finish call ends it; after that the
 * Hasher takes no more input. The string helpers and the file loop both run this same sequence, so
 * a file and a string with equal bytes give equal hex. Failures to open or read a file come back
 * as the error of the Result, without a partial digest.
 */
#include "base/digest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "base/fs.h"
#include "base/strings.h"

namespace orv {

struct Hasher::Impl {
  // Owned by the Hasher: made in its constructor and freed in its destructor, which is why copying
  // is deleted.
  EVP_MD_CTX* ctx = nullptr;
};

Hasher::Hasher(Algorithm a) : impl_(std::make_unique<Impl>()) {
  impl_->ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(impl_->ctx, a == Algorithm::kSha1 ? EVP_sha1() : EVP_sha256(), nullptr);
}

// Defined here because destroying the unique_ptr needs the complete Impl, which the header only
// declares.
Hasher::~Hasher() { EVP_MD_CTX_free(impl_->ctx); }

void Hasher::Update(std::span<const uint8_t> data) { EVP_DigestUpdate(impl_->ctx, data.data(), data.size()); }
void Hasher::Update(std::string_view data) { EVP_DigestUpdate(impl_->ctx, data.data(), data.size()); }

std::string Hasher::FinishBytes() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(impl_->ctx, md, &len);
  // The array has room for the largest digest, so the length given back decides what is kept: 20
  // bytes for SHA-1, 32 for SHA-256.
  return std::string(reinterpret_cast<const char*>(md), len);
}

std::string Hasher::FinishHex() { return HexEncode(FinishBytes()); }

std::string Sha1Hex(std::string_view data) {
  Hasher h(Hasher::Algorithm::kSha1);
  h.Update(data);
  return h.FinishHex();
}

std::string Sha256Hex(std::string_view data) {
  Hasher h(Hasher::Algorithm::kSha256);
  h.Update(data);
  return h.FinishHex();
}

namespace {
Result<std::string> HashFile(const std::string& path, Hasher::Algorithm a,
                             const std::function<void(int64_t)>& on_piece) {
  auto fd = OpenFile(path, O_RDONLY);
  if (!fd) return Fail(fd.error());
  AdviseSequentialRead(fd->Get());
  // Large reads keep the system calls and the progress callbacks few, so the
  // hash (not the reading) sets the pace. A small file gets a small buffer.
  constexpr int64_t kPiece = 1 << 20;
  auto info = StatFile(fd->Get(), path);
  const int64_t size = info ? info->size : kPiece;
  // The size only picks the buffer; the loop reads on until the end even if the file has grown. A
  // 10,000-byte file gets 10,001 bytes, an empty one 4096, and a 5 MiB one is capped at 1 MiB.
  std::vector<uint8_t> buf(static_cast<size_t>(std::clamp<int64_t>(size + 1, 4096, kPiece)));
  Hasher h(a);
  while (true) {
    auto n = ReadSome(fd->Get(), buf, path);
    if (!n) return Fail(n.error());
    if (*n == 0) break;
    h.Update(std::span<const uint8_t>(buf.data(), *n));
    if (on_piece) on_piece(static_cast<int64_t>(*n));
  }
  return h.FinishHex();
}
}  // namespace

Result<std::string> Sha1FileHex(const std::string& path, const std::function<void(int64_t)>& on_piece) {
  return HashFile(path, Hasher::Algorithm::kSha1, on_piece);
}

Result<std::string> Sha256FileHex(const std::string& path) { return HashFile(path, Hasher::Algorithm::kSha256, {}); }

uint32_t Crc32(std::string_view data) {
  // Zero is zlib's starting value, so each call stands alone: empty data gives 0 and "123456789"
  // gives 0xCBF43926.
  return static_cast<uint32_t>(
      ::crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

Result<std::string> RandomBytes(size_t n) {
  std::string out(n, '\0');
  auto* bytes = reinterpret_cast<unsigned char*>(out.data());
  // The library takes an int: large requests go in pieces.
  for (size_t done = 0; done < n;) {
    // A request for 2.5 MiB is drawn as 1 MiB, 1 MiB and 0.5 MiB; a request for 0 bytes skips the
    // loop and returns an empty string.
    const size_t piece = std::min<size_t>(n - done, 1 << 20);
    if (RAND_bytes(bytes + done, static_cast<int>(piece)) != 1) return Fail("cannot draw random bytes");
    done += piece;
  }
  return out;
}

}  // namespace orv
