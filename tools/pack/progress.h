// Progress lines on standard error, at most one a second, so long runs show
// they are alive without flooding a log.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace orv::tools {

class ProgressLine {
 public:
  ProgressLine(std::string what, bool quiet) : what_(std::move(what)), quiet_(quiet) {}
  // Thread-safe; prints when a second has passed since the last line.
  void Update(int64_t done, int64_t total, const char* unit);

 private:
  std::string what_;
  bool quiet_;
  std::mutex mu_;
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

}  // namespace orv::tools
