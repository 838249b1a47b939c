/*
 * Turns SIGINT and SIGTERM into calls of quit on an ordinary thread. The handler only writes the
 * signal number to a pipe, because a signal handler may call very few functions; the thread reads
 * the byte and calls quit. A 0 byte, which is no signal's number, ends the thread.
 */
#include "app/quit_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

namespace orv {
namespace {

std::atomic<int> g_signal_fd{-1};

void OnSignal(int sig) {
  // write may change errno under the interrupted code, so the old value is put back.
  const int saved = errno;
  const char b = static_cast<char>(sig);
  if (const int fd = g_signal_fd.load(); fd >= 0) (void)::write(fd, &b, 1);
  errno = saved;
}

}  // namespace

QuitOnSignals::QuitOnSignals(std::function<void()> quit) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  read_ = UniqueFd(fds[0]);
  write_ = UniqueFd(fds[1]);
  g_signal_fd = write_.Get();
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
  const int fd = read_.Get();
  thread_ = std::jthread([fd, quit = std::move(quit)] {
    char b = 0;
    while (true) {
      const ssize_t n = ::read(fd, &b, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || b == 0) return;  // 0: this object is going away
      quit();
    }
  });
}

QuitOnSignals::~QuitOnSignals() {
  // Without a thread the pipe was never made and no handler was installed.
  if (!thread_.joinable()) return;
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
  g_signal_fd = -1;
  const char stop = 0;
  (void)::write(write_.Get(), &stop, 1);
  thread_.join();
}

}  // namespace orv
