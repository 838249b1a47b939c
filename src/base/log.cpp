/*
 * Sends log lines and plain text to file descriptors through one retrying write loop, with a mutex
 * that keeps threads' log lines apart and the log descriptor fixed during a write.
 */
#include "base/log.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>

#include "base/clock.h"

namespace orv {
namespace {
std::mutex g_log_mu;
int g_log_fd = STDERR_FILENO;
const std::chrono::steady_clock::time_point g_program_start = std::chrono::steady_clock::now();
}  // namespace

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write can be partial: after 3 of 10 bytes, the loop sends the other 7.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void LogLine(std::string_view message) {
  std::string line = RealClock().Now().FormatLogPrefix();
  line += ' ';
  line += message;
  // The space added above keeps back() valid even for an empty message.
  if (line.back() != '\n') line += '\n';
  std::lock_guard lock(g_log_mu);
  WriteAll(g_log_fd, line);
}

void TraceStartup(std::string_view step) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - g_program_start).count();
  Logf("[startup] {} ms: {}", ms, step);
}

void Fatal(std::string_view message) {
  LogLine(message);
  std::exit(1);
}

// Closes neither descriptor; passing the returned one back restores the earlier output.
int SetLogOutput(int fd) {
  std::lock_guard lock(g_log_mu);
  const int previous = g_log_fd;
  g_log_fd = fd;
  return previous;
}

void PrintText(std::string_view text) { WriteAll(STDOUT_FILENO, text); }

}  // namespace orv
