// Shortcuts written while the Steam client runs are written again once it
// has closed: a running client keeps its own copy of the shortcut lists and
// may write that copy back when it closes, over what was added meanwhile.
#pragma once

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "base/sync.h"

namespace orv::handlers {

class SteamRewriteAfterExit {
 public:
  // `steam_running` is asked every `poll` while writes wait.
  explicit SteamRewriteAfterExit(std::function<bool()> steam_running,
                                 std::chrono::milliseconds poll = std::chrono::seconds(5));
  // Stops waiting; writes still waiting are dropped (the first write of
  // each was made when it was queued).
  ~SteamRewriteAfterExit();
  SteamRewriteAfterExit(const SteamRewriteAfterExit&) = delete;
  SteamRewriteAfterExit& operator=(const SteamRewriteAfterExit&) = delete;

  // Runs `write` once the client no longer runs, on this object's thread.
  void Queue(std::function<void()> write) EXCLUDES(mu_);

 private:
  void Run(const std::stop_token& stop) EXCLUDES(mu_);

  const std::function<bool()> steam_running_;
  const std::chrono::milliseconds poll_;
  Mutex mu_;
  CondVar queued_cv_;
  std::vector<std::function<void()>> queued_ GUARDED_BY(mu_);
  // Started with the first write queued; joined by the destructor.
  std::jthread thread_ GUARDED_BY(mu_);
};

}  // namespace orv::handlers
