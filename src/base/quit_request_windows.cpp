#include <windows.h>

#include <condition_variable>
#include <mutex>

#include "base/quit_request.h"

namespace orv {

namespace {

// The console calls the handler on a thread of its own; the requests wait
// here for whoever takes them.
struct Requests {
  std::mutex mu;
  std::condition_variable arrived;
  int pending = 0;
};

Requests& Held() {
  static Requests requests;
  return requests;
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;  // the system's default
  Requests& r = Held();
  {
    std::lock_guard lock(r.mu);
    ++r.pending;
  }
  r.arrived.notify_all();
  return TRUE;
}

}  // namespace

void HoldQuitRequests(QuitRequestOptions) {
  Held();
  ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void WaitForQuitRequest() {
  Requests& r = Held();
  std::unique_lock lock(r.mu);
  r.arrived.wait(lock, [&] { return r.pending > 0; });
  --r.pending;
}

bool WaitForQuitRequest(std::chrono::milliseconds timeout) {
  Requests& r = Held();
  std::unique_lock lock(r.mu);
  if (!r.arrived.wait_for(lock, timeout, [&] { return r.pending > 0; })) return false;
  --r.pending;
  return true;
}

}  // namespace orv
