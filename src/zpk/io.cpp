/*
 * Implements the plain ends of the stream chain, a descriptor, a memory range and a growing
 * buffer, along with the helpers that drain a reader into a vector. The readers turn running out
 * of data into ErrEOF, which the drain loop takes as its normal end.
 */
#include "zpk/io.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/fs.h"

namespace orv::zpk {

Result<size_t> FdReader::Read(std::span<uint8_t> buf) {
  if (buf.empty()) return 0;
  auto n = ReadSome(fd_, buf, "");
  if (n && *n == 0) return Fail(ErrEOF);
  return n;
}

Result<size_t> BytesReader::Read(std::span<uint8_t> buf) {
  if (buf.empty()) return 0;
  if (data_.empty()) return Fail(ErrEOF);
  const size_t n = std::min(buf.size(), data_.size());
  std::memcpy(buf.data(), data_.data(), n);
  data_ = data_.subspan(n);
  return n;
}

Status BufferWriter::Write(std::span<const uint8_t> data) {
  if (closed_) return Fail("write to a closed buffer");
  data_.insert(data_.end(), data.begin(), data.end());
  return {};
}

Status BufferWriter::Close() {
  closed_ = true;
  return {};
}

namespace {
// Without a reserve the buffer grows to 64 KiB, 128 KiB and so on, cut off at limit. Any error but
// ErrEOF discards what was collected.
Result<std::vector<uint8_t>> ReadLimited(Reader& r, size_t limit, size_t reserve) {
  std::vector<uint8_t> out;
  out.reserve(std::min(reserve, limit));
  size_t filled = 0;
  while (filled < limit) {
    if (out.size() == filled) {
      // Grow geometrically without value-initialising more than needed later.
      const size_t want = std::min(limit, std::max<size_t>(filled * 2, std::max<size_t>(reserve, 64 * 1024)));
      out.resize(want);
    }
    auto n = r.Read(std::span(out).subspan(filled));
    if (!n) {
      if (n.error().Is(ErrEOF)) break;
      return Fail(n.error());
    }
    filled += *n;
  }
  out.resize(filled);
  return out;
}
}  // namespace

Result<std::vector<uint8_t>> ReadAll(Reader& r, size_t size_hint) {
  // The extra byte leaves room for the read that reports the end: a hint of 100000 fits in 100001
  // bytes without doubling.
  return ReadLimited(r, SIZE_MAX, size_hint == 0 ? 0 : size_hint + 1);
}

Result<std::vector<uint8_t>> ReadUpTo(Reader& r, size_t limit, size_t expected) {
  return ReadLimited(r, limit, expected);
}

}  // namespace orv::zpk
