// Everything the logger writes while a LogCapture lives.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "base/log.h"

namespace orv {

class LogCapture {
 public:
  LogCapture() : file_(std::tmpfile()), previous_(SetLogOutput(::fileno(file_))) {}
  ~LogCapture() {
    SetLogOutput(previous_);
    std::fclose(file_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  std::string Text() {
    std::string out;
    char buf[4096];
    off_t at = 0;
    for (ssize_t n; (n = ::pread(::fileno(file_), buf, sizeof buf, at)) > 0; at += n)
      out.append(buf, static_cast<size_t>(n));
    return out;
  }

 private:
  FILE* file_;
  int previous_;
};

}  // namespace orv
