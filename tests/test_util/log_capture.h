// Everything the logger writes while a LogCapture lives.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "base/fs.h"
#include "base/log.h"

namespace orv {

// Sends the logger's output to a temporary file for its own lifetime. Captures that overlap must
// end in reverse order, as each puts back the output it found.
class LogCapture {
 public:
  LogCapture() : file_(std::tmpfile()), previous_(SetLogOutput(::fileno(file_))) {}
  ~LogCapture() {
    // Restored before the close, so the logger is not left with a closed descriptor.
    SetLogOutput(previous_);
    std::fclose(file_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  std::string Text() {
    std::string out;
    const int fd = ::fileno(file_);
    auto info = StatFile(fd, "log capture");
    if (!info) return out;
    out.resize(static_cast<size_t>(info->size));
    auto bytes = std::span(reinterpret_cast<uint8_t*>(out.data()), out.size());
    if (!ReadAt(fd, bytes, 0, "log capture")) out.clear();
    return out;
  }

 private:
  // Must stay declared before previous_, whose initializer already uses it.
  FILE* file_;
  int previous_;
};

}  // namespace orv
