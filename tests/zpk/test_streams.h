// Stream helpers for the chunk format tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <span>
#include <vector>

#include "zpk/io.h"

namespace orv::zpk::testing {

// Reads everything in pieces of at most `piece` bytes, as a caller with a
// small buffer would.
inline Result<std::vector<uint8_t>> ReadInPieces(Reader& r, size_t piece) {
  std::vector<uint8_t> out;
  std::vector<uint8_t> buf(piece);
  for (;;) {
    auto n = r.Read(buf);
    if (!n) {
      if (n.error().Is(ErrEOF)) return out;
      return Fail(n.error());
    }
    if (*n == 0 || *n > piece) return Fail("reader returned a bad count");
    out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
  }
}

inline std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// Text-like bytes: words from a small vocabulary, so XZ has work to do.
inline std::vector<uint8_t> TextBytes(size_t n, uint32_t seed) {
  static const char* kWords[] = {"krelon ", "orvanta ", "chunk ", "launcher ", "branch\n", "0x1F ", "{\"a\": 1} "};
  std::mt19937 rng(seed);
  std::vector<uint8_t> v;
  v.reserve(n + 16);
  while (v.size() < n) {
    const char* w = kWords[rng() % std::size(kWords)];
    v.insert(v.end(), w, w + std::char_traits<char>::length(w));
  }
  v.resize(n);
  return v;
}

// Yields its bytes, then fails with `err` instead of ending.
class FailingReader final : public Reader {
 public:
  FailingReader(std::vector<uint8_t> data, Error err) : data_(std::move(data)), err_(std::move(err)) {}
  Result<size_t> Read(std::span<uint8_t> buf) override {
    if (pos_ == data_.size()) return Fail(err_);
    const size_t n = std::min(buf.size(), data_.size() - pos_);
    std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(pos_), n, buf.begin());
    pos_ += n;
    return n;
  }

 private:
  std::vector<uint8_t> data_;
  size_t pos_ = 0;
  Error err_;
};

}  // namespace orv::zpk::testing
