// Byte streams for the chunk pipeline: readers yield bytes until they report
// ErrEOF, writers take bytes until they are closed. Format layers (XZ, AES)
// wrap one another and own what they wrap.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"

namespace orv::zpk {

class Reader {
 public:
  virtual ~Reader() = default;
  // Fills up to buf.size() bytes. Returns a count above zero, or an error:
  // ErrEOF once the stream has ended cleanly. A reader that meets an error
  // after delivering bytes returns those bytes first and the error on the next
  // call. An empty buffer yields 0.
  virtual Result<size_t> Read(std::span<uint8_t> buf) = 0;
};

class Writer {
 public:
  virtual ~Writer() = default;
  virtual Status Write(std::span<const uint8_t> data) = 0;
  // Flushes what the layer holds back and closes what it wraps. Sinks that
  // cannot be closed accept the call and do nothing.
  virtual Status Close() { return {}; }
};

// Reads a descriptor from its current position; does not own it.
class FdReader final : public Reader {
 public:
  explicit FdReader(int fd) : fd_(fd) {}
  Result<size_t> Read(std::span<uint8_t> buf) override;

 private:
  int fd_;
};

// Reads from memory that outlives the reader.
class BytesReader final : public Reader {
 public:
  explicit BytesReader(std::span<const uint8_t> data) : data_(data) {}
  Result<size_t> Read(std::span<uint8_t> buf) override;

 private:
  std::span<const uint8_t> data_;
};

// Collects everything written; Close marks it closed.
class BufferWriter final : public Writer {
 public:
  Status Write(std::span<const uint8_t> data) override;
  Status Close() override;
  [[nodiscard]] const std::vector<uint8_t>& Data() const { return data_; }
  [[nodiscard]] bool Closed() const { return closed_; }

 private:
  std::vector<uint8_t> data_;
  bool closed_ = false;
};

// Lends a reader or writer the caller keeps to a layer that wants to own one.
class ReaderRef final : public Reader {
 public:
  explicit ReaderRef(Reader& r) : r_(r) {}
  Result<size_t> Read(std::span<uint8_t> buf) override { return r_.Read(buf); }

 private:
  Reader& r_;
};
class WriterRef final : public Writer {
 public:
  explicit WriterRef(Writer& w) : w_(w) {}
  Status Write(std::span<const uint8_t> data) override { return w_.Write(data); }
  Status Close() override { return w_.Close(); }

 private:
  Writer& w_;
};

// Reads until the end of the stream; `size_hint` reserves room up front.
Result<std::vector<uint8_t>> ReadAll(Reader& r, size_t size_hint = 0);
// Reads until `limit` bytes or the end of the stream, whichever comes first.
// The buffer starts at `expected` bytes (capped by the limit) and grows with
// what arrives, so a large limit costs nothing when little data comes.
Result<std::vector<uint8_t>> ReadUpTo(Reader& r, size_t limit, size_t expected = 0);

// Holds an error met after some bytes were delivered, for the next Read.
class PendingError {
 public:
  void Set(Error e) { err_ = std::move(e); }
  [[nodiscard]] bool Has() const { return err_.has_value(); }
  [[nodiscard]] std::unexpected<Error> Take() const { return Fail(*err_); }

 private:
  std::optional<Error> err_;
};

}  // namespace orv::zpk
