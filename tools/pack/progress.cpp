/*
 * Prints progress lines, dropping any call that comes within a second of construction or of the
 * last line.
 */
#include "progress.h"

#include <fmt/format.h>
#include <unistd.h>

#include "base/log.h"

namespace orv::tools {

void ProgressLine::Update(int64_t done, int64_t total, const char* unit) {
  if (quiet_) return;
  std::lock_guard lock(mu_);
  const auto now = std::chrono::steady_clock::now();
  if (now - last_ < std::chrono::seconds(1)) return;
  last_ = now;
  // A total of 0 shows as 100%, which avoids dividing by zero.
  const double pct = total > 0 ? 100.0 * static_cast<double>(done) / static_cast<double>(total) : 100.0;
  WriteAll(STDERR_FILENO, fmt::format("orvanta-pack: {} {:.0f}% ({} of {} {})\n", what_, pct, done, total, unit));
}

}  // namespace orv::tools
