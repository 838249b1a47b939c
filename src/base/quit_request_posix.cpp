/*
 * Blocks the quit signals and then collects them synchronously from g_held, which HoldQuitRequests
 * must fill before either wait runs.
 */
#include <pthread.h>
#include <signal.h>

#include <cerrno>

#include "base/quit_request.h"

namespace orv {

namespace {
sigset_t g_held;
}

void HoldQuitRequests(QuitRequestOptions options) {
  sigemptyset(&g_held);
  sigaddset(&g_held, SIGINT);
  sigaddset(&g_held, SIGTERM);
  if (options.hang_up) sigaddset(&g_held, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &g_held, nullptr);
}

void WaitForQuitRequest() {
  int sig = 0;
  while (sigwait(&g_held, &sig) != 0) {
  }
}

bool WaitForQuitRequest(std::chrono::milliseconds timeout) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(timeout);
  // timespec takes whole seconds plus a remainder in nanoseconds: 1500 ms becomes 1 s and
  // 500000000 ns.
  const timespec wait{static_cast<time_t>(secs.count()),
                      static_cast<long>(std::chrono::nanoseconds(timeout - secs).count())};
  return sigtimedwait(&g_held, nullptr, &wait) > 0;
}

}  // namespace orv
