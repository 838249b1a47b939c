#include "app/handlers/steam_rewrite.h"

#include <utility>

namespace orv::handlers {

SteamRewriteAfterExit::SteamRewriteAfterExit(std::function<bool()> steam_running, std::chrono::milliseconds poll)
    : steam_running_(std::move(steam_running)), poll_(poll) {}

SteamRewriteAfterExit::~SteamRewriteAfterExit() {
  std::jthread thread;
  {
    MutexLock lock(mu_);
    thread = std::move(thread_);
  }
  // Joined outside the lock, which the thread takes to wait.
  if (thread.joinable()) {
    thread.request_stop();
    thread.join();
  }
}

void SteamRewriteAfterExit::Queue(std::function<void()> write) {
  MutexLock lock(mu_);
  queued_.push_back(std::move(write));
  if (!thread_.joinable()) thread_ = std::jthread([this](const std::stop_token& stop) { Run(stop); });
  queued_cv_.NotifyAll();
}

void SteamRewriteAfterExit::Run(const std::stop_token& stop) {
  while (!stop.stop_requested()) {
    std::vector<std::function<void()>> due;
    {
      MutexLock lock(mu_);
      if (!queued_cv_.Wait(mu_, stop, [&]() REQUIRES(mu_) { return !queued_.empty(); })) return;
      // Asked with the lock let go between polls: the client's check reads
      // the process list, and Queue must not wait for that.
      lock.Unlock();
      while (steam_running_()) {
        lock.Lock();
        (void)queued_cv_.WaitFor(mu_, stop, poll_, [] { return false; });  // only the time or the stop ends it
        const bool stopped = stop.stop_requested();
        lock.Unlock();
        if (stopped) return;
      }
      lock.Lock();
      due.swap(queued_);
    }
    for (auto& write : due) write();
  }
}

}  // namespace orv::handlers
