// Compression strategies of the chunk payload: none, or the XZ container.
#pragma once

#include <cstdint>
#include <memory>

#include "base/error.h"
#include "zpk/header.h"
#include "zpk/io.h"

namespace orv::zpk {

// The XZ decoder refuses streams whose dictionary is larger than this.
inline constexpr uint64_t kXZMaxDictionary = 64ULL << 20;

class CompressorFormat {
 public:
  virtual ~CompressorFormat() = default;
  // A reader yielding the decompressed bytes of `src`.
  virtual Result<std::unique_ptr<Reader>> NewReader(std::unique_ptr<Reader> src) = 0;
  // A writer compressing into `sink`; closing it finishes the stream and closes the sink.
  virtual Result<std::unique_ptr<Writer>> NewWriter(std::unique_ptr<Writer> sink) = 0;
};

// Hands its argument back unchanged.
class NoneCompressorFormat final : public CompressorFormat {
 public:
  Result<std::unique_ptr<Reader>> NewReader(std::unique_ptr<Reader> src) override { return src; }
  Result<std::unique_ptr<Writer>> NewWriter(std::unique_ptr<Writer> sink) override { return sink; }
};

// XZ container: the encoder uses the library's default preset and check; the
// decoder reads concatenated streams and refuses dictionaries above 64 MiB.
class XZCompressorFormat final : public CompressorFormat {
 public:
  Result<std::unique_ptr<Reader>> NewReader(std::unique_ptr<Reader> src) override;
  Result<std::unique_ptr<Writer>> NewWriter(std::unique_ptr<Writer> sink) override;
};

// The strategy for a header's compression byte; other values fail with
// "unknown compression type N".
Result<std::unique_ptr<CompressorFormat>> CompressorFor(CompressionType type);

}  // namespace orv::zpk
