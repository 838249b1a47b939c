#include "zpk/compression.h"

#include <lzma.h>

#include <array>
#include <mutex>
#include <vector>

namespace orv::zpk {

namespace {

constexpr size_t kXZBufferSize = 64 * 1024;

Error LzmaError(lzma_ret ret) {
  switch (ret) {
    case LZMA_MEM_ERROR:
      return Error::New("xz: out of memory");
    case LZMA_MEMLIMIT_ERROR:
      return Error::New("xz: the stream needs a dictionary larger than 64 MiB");
    case LZMA_FORMAT_ERROR:
      return Error::New("xz: not an xz stream");
    case LZMA_OPTIONS_ERROR:
      return Error::New("xz: unsupported stream options");
    case LZMA_DATA_ERROR:
      return Error::New("xz: corrupt data");
    case LZMA_BUF_ERROR:
      return Error::Wrap("xz: truncated stream: unexpected EOF", ErrUnexpectedEOF);
    case LZMA_UNSUPPORTED_CHECK:
      return Error::New("xz: unsupported integrity check");
    default:
      return Error::New(fmt::format("xz: internal error {}", static_cast<int>(ret)));
  }
}

// What the decoder may use: a stream with a 64 MiB dictionary fits, one whose
// dictionary is the next size a stream can declare (96 MiB) does not. The
// margin leaves room for the filters that may precede LZMA2.
uint64_t DecoderMemLimit() {
  static const uint64_t limit = [] {
    lzma_options_lzma opt{};
    lzma_lzma_preset(&opt, LZMA_PRESET_DEFAULT);
    opt.dict_size = static_cast<uint32_t>(kXZMaxDictionary);
    std::array<lzma_filter, 2> filters{{{LZMA_FILTER_LZMA2, &opt}, {LZMA_VLI_UNKNOWN, nullptr}}};
    return lzma_raw_decoder_memusage(filters.data()) + (4ULL << 20);
  }();
  return limit;
}

// An encoder with the default preset holds about 94 MiB of match-finder
// tables and a decoder its dictionary (8 MiB for the default preset). Setting
// that up for every chunk costs more than handling a small chunk, so each
// thread keeps its last encoder and decoder for the next one; the library
// reuses the memory when the settings are the same.
struct CodecCache {
  lzma_stream strm = LZMA_STREAM_INIT;
  bool full = false;
  CodecCache() = default;
  CodecCache(const CodecCache&) = delete;
  CodecCache& operator=(const CodecCache&) = delete;
  ~CodecCache() {
    if (full) lzma_end(&strm);
  }

  // Hands the kept stream over to `user` (still LZMA_STREAM_INIT) if there is one.
  void Take(lzma_stream& user) {
    if (!full) return;
    user = strm;
    strm = LZMA_STREAM_INIT;
    full = false;
    // Only the coder's memory carries over, never the last user's buffers.
    user.next_in = nullptr;
    user.avail_in = 0;
    user.next_out = nullptr;
    user.avail_out = 0;
  }
  // Keeps `user` for the next one, or ends it when one is kept already.
  void Give(lzma_stream& user) {
    if (full) {
      lzma_end(&user);
    } else {
      strm = user;
      full = true;
    }
  }
};
#ifdef _WIN32
// MinGW's threads end their thread_local objects after the emulated storage
// under them is gone, so a kept codec would be read after it was freed at
// every worker's exit. There the kept codecs are one pool for all threads:
// no more are kept than threads ever ran a codec at once.
class CodecPool {
 public:
  CodecPool() = default;
  CodecPool(const CodecPool&) = delete;
  CodecPool& operator=(const CodecPool&) = delete;
  ~CodecPool() {
    for (lzma_stream& s : kept_) lzma_end(&s);
  }
  void Take(lzma_stream& user) {
    std::lock_guard lock(mu_);
    if (kept_.empty()) return;
    user = kept_.back();
    kept_.pop_back();
    user.next_in = nullptr;
    user.avail_in = 0;
    user.next_out = nullptr;
    user.avail_out = 0;
  }
  void Give(lzma_stream& user) {
    std::lock_guard lock(mu_);
    kept_.push_back(user);
  }

 private:
  std::mutex mu_;
  std::vector<lzma_stream> kept_;
};
CodecPool& KeptEncoders() {
  static CodecPool pool;
  return pool;
}
CodecPool& KeptDecoders() {
  static CodecPool pool;
  return pool;
}
#else
CodecCache& KeptEncoders() {
  thread_local CodecCache cache;
  return cache;
}
CodecCache& KeptDecoders() {
  thread_local CodecCache cache;
  return cache;
}
#endif

class XZReader final : public Reader {
 public:
  explicit XZReader(std::unique_ptr<Reader> src) : src_(std::move(src)), in_(kXZBufferSize) {}
  ~XZReader() override { KeptDecoders().Give(strm_); }
  XZReader(const XZReader&) = delete;
  XZReader& operator=(const XZReader&) = delete;

  Status Init() {
    KeptDecoders().Take(strm_);
    const lzma_ret ret = lzma_stream_decoder(&strm_, DecoderMemLimit(), LZMA_CONCATENATED);
    if (ret != LZMA_OK) return Fail(LzmaError(ret));
    return {};
  }

  Result<size_t> Read(std::span<uint8_t> buf) override {
    if (buf.empty()) return 0;
    if (pending_.Has()) return pending_.Take();
    if (ended_) return Fail(ErrEOF);
    strm_.next_out = buf.data();
    strm_.avail_out = buf.size();
    for (;;) {
      if (strm_.avail_in == 0 && !src_eof_) {
        auto n = src_->Read(in_);
        if (n) {
          strm_.next_in = in_.data();
          strm_.avail_in = *n;
        } else if (n.error().Is(ErrEOF)) {
          src_eof_ = true;
        } else {
          return Deliver(buf, n.error());
        }
      }
      const lzma_ret ret = lzma_code(&strm_, src_eof_ ? LZMA_FINISH : LZMA_RUN);
      const size_t produced = buf.size() - strm_.avail_out;
      if (ret == LZMA_STREAM_END) {
        ended_ = true;
        if (produced == 0) return Fail(ErrEOF);
        return produced;
      }
      if (ret != LZMA_OK) return Deliver(buf, LzmaError(ret));
      if (strm_.avail_out == 0) return produced;
    }
  }

 private:
  Result<size_t> Deliver(std::span<uint8_t> buf, Error err) {
    const size_t produced = buf.size() - strm_.avail_out;
    if (produced == 0) return Fail(std::move(err));
    pending_.Set(std::move(err));
    return produced;
  }

  std::unique_ptr<Reader> src_;
  std::vector<uint8_t> in_;
  lzma_stream strm_ = LZMA_STREAM_INIT;
  bool src_eof_ = false;
  bool ended_ = false;
  PendingError pending_;
};

class XZWriter final : public Writer {
 public:
  explicit XZWriter(std::unique_ptr<Writer> sink) : sink_(std::move(sink)), out_(kXZBufferSize) {}
  ~XZWriter() override { KeptEncoders().Give(strm_); }
  XZWriter(const XZWriter&) = delete;
  XZWriter& operator=(const XZWriter&) = delete;

  Status Init() {
    KeptEncoders().Take(strm_);
    const lzma_ret ret = lzma_easy_encoder(&strm_, LZMA_PRESET_DEFAULT, LZMA_CHECK_CRC64);
    if (ret != LZMA_OK) return Fail(LzmaError(ret));
    return {};
  }

  Status Write(std::span<const uint8_t> data) override {
    if (closed_) return Fail("xz: write after close");
    strm_.next_in = data.data();
    strm_.avail_in = data.size();
    while (strm_.avail_in > 0) {
      if (auto s = Step(LZMA_RUN); !s) return Fail(s.error());
    }
    return {};
  }

  Status Close() override {
    if (closed_) return {};
    closed_ = true;
    strm_.next_in = nullptr;
    strm_.avail_in = 0;
    for (;;) {
      auto done = Step(LZMA_FINISH);
      if (!done) return Fail(done.error());
      if (*done) break;
    }
    return sink_->Close();
  }

 private:
  // One round of the encoder; true once the stream is finished.
  Result<bool> Step(lzma_action action) {
    strm_.next_out = out_.data();
    strm_.avail_out = out_.size();
    const lzma_ret ret = lzma_code(&strm_, action);
    if (ret != LZMA_OK && ret != LZMA_STREAM_END) return Fail(LzmaError(ret));
    const size_t produced = out_.size() - strm_.avail_out;
    if (produced > 0) {
      if (auto s = sink_->Write(std::span(out_).first(produced)); !s) return Fail(s.error());
    }
    return ret == LZMA_STREAM_END;
  }

  std::unique_ptr<Writer> sink_;
  std::vector<uint8_t> out_;
  lzma_stream strm_ = LZMA_STREAM_INIT;
  bool closed_ = false;
};

}  // namespace

Result<std::unique_ptr<Reader>> XZCompressorFormat::NewReader(std::unique_ptr<Reader> src) {
  auto r = std::make_unique<XZReader>(std::move(src));
  if (auto s = r->Init(); !s) return Fail(s.error());
  return r;
}

Result<std::unique_ptr<Writer>> XZCompressorFormat::NewWriter(std::unique_ptr<Writer> sink) {
  auto w = std::make_unique<XZWriter>(std::move(sink));
  if (auto s = w->Init(); !s) return Fail(s.error());
  return w;
}

Result<std::unique_ptr<CompressorFormat>> CompressorFor(CompressionType type) {
  switch (type) {
    case CompressionType::kNone:
      return std::make_unique<NoneCompressorFormat>();
    case CompressionType::kXZ:
      return std::make_unique<XZCompressorFormat>();
  }
  return Fail(fmt::format("unknown compression type {}", static_cast<int>(type)));
}

}  // namespace orv::zpk
