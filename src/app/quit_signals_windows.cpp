#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/quit_signals.h"

namespace orv {

struct QuitOnSignals::Impl {
  std::jthread thread;
};

namespace {

// The console calls its handlers on a thread of its own; the requests wait
// here for the object's thread. One object at a time, as with signals.
struct Requests {
  std::mutex mu;
  std::condition_variable changed;
  bool active = false;
  bool stopping = false;
  int pending = 0;
};

Requests& Shared() {
  static Requests requests;
  return requests;
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  Requests& r = Shared();
  {
    std::lock_guard lock(r.mu);
    if (!r.active) return FALSE;  // the system's default: the process ends
    ++r.pending;
  }
  r.changed.notify_all();
  return TRUE;
}

}  // namespace

QuitOnSignals::QuitOnSignals(std::function<void()> quit) : impl_(std::make_unique<Impl>()) {
  Requests& r = Shared();
  {
    std::lock_guard lock(r.mu);
    r.active = true;
    r.stopping = false;
    r.pending = 0;
  }
  impl_->thread = std::jthread([&r, quit = std::move(quit)] {
    std::unique_lock lock(r.mu);
    while (true) {
      r.changed.wait(lock, [&] { return r.stopping || r.pending > 0; });
      if (r.stopping) return;
      --r.pending;
      lock.unlock();
      quit();
      lock.lock();
    }
  });
  ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

QuitOnSignals::~QuitOnSignals() {
  ::SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
  Requests& r = Shared();
  {
    std::lock_guard lock(r.mu);
    r.active = false;
    r.stopping = true;
  }
  r.changed.notify_all();
  impl_->thread.join();
}

}  // namespace orv
