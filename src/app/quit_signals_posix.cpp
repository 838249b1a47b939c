/*
 * Passes SIGINT and SIGTERM through a pipe to a thread that blocks in read and runs quit once for
 * each signal byte. The handler reaches the pipe only through g_signal_fd, so one object may live
 * at a time. The destructor restores the default actions before it stops the thread.
 */
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <thread>

#include "app/quit_signals.h"
#include "base/fs.h"

namespace orv {

struct QuitOnSignals::Impl {
  UniqueFd read, write;
  std::jthread thread;
};

namespace {

std::atomic<int> g_signal_fd{-1};

void OnSignal(int sig) {
  const int saved = errno;
  const char b = static_cast<char>(sig);
  if (const int fd = g_signal_fd.load(); fd >= 0) (void)::write(fd, &b, 1);
  errno = saved;
}

}  // namespace

QuitOnSignals::QuitOnSignals(std::function<void()> quit) : impl_(std::make_unique<Impl>()) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  impl_->read = UniqueFd(fds[0]);
  impl_->write = UniqueFd(fds[1]);
  // Set before the handlers are installed, so that the first signal already finds the pipe.
  g_signal_fd = impl_->write.Get();
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
  const int fd = impl_->read.Get();
  impl_->thread = std::jthread([fd, quit = std::move(quit)] {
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
  if (!impl_->thread.joinable()) return;
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
  g_signal_fd = -1;
  // Wakes the blocked read. SIGINT arrives as 2 and SIGTERM as 15, so 0 is free to mean stop.
  const char stop = 0;
  (void)::write(impl_->write.Get(), &stop, 1);
  impl_->thread.join();
}

}  // namespace orv
