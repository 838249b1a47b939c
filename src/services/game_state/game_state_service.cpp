/*
 * Derives each branch's state from the installer's progress, then the stored install folder and
 * its manifest, then the process list; the first source that settles it wins. UpdateGameState
 * caches the result under mu_, and GetGameState answers from that cache, filling it on a miss. The
 * slow lookups run before the write lock is taken, so readers wait only for a map write.
 * RunInterval is a timer thread, and monitorGameStates uses one to keep the cache fresh.
 */
#include "services/game_state/game_state_service.h"

#include <climits>
#include <cstdlib>
#include <set>

#include "base/fs.h"
#include "base/strings.h"
#include "installer/installer.h"
#include "platform/system/process.h"

namespace orv {

using namespace std::chrono_literals;

GameState GameStateService::GetGameState(const std::string& app_id, const std::string& branch, bool force) {
  const std::string key = game::BranchKey(app_id, branch);
  // The error is dropped because a failed refresh has already stored "unknown", which the lookup
  // below then returns instead of the older state.
  if (force) (void)UpdateGameState(app_id, branch);
  {
    ReaderLock lock(mu_);
    if (auto it = gameStates_.find(key); it != gameStates_.end()) return it->second;
  }
  (void)UpdateGameState(app_id, branch);
  ReaderLock lock(mu_);
  auto it = gameStates_.find(key);
  return it != gameStates_.end() ? it->second : GameStateUnknown;
}

Status GameStateService::UpdateGameState(const std::string& app_id, const std::string& branch) {
  auto state = fetchGameState(app_id, branch);
  WriterLock lock(mu_);
  const std::string key = game::BranchKey(app_id, branch);
  gameStates_[key] = state ? *state : GameStateUnknown;
  // Written under the same lock as gameStates_, so each cached key has its pair here and at() in
  // KnownBranches finds it.
  branches_.try_emplace(key, app_id, branch);
  if (!state) return Fail(state.error());
  return {};
}

std::vector<std::pair<std::string, std::string>> GameStateService::KnownBranches() {
  ReaderLock lock(mu_);
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [key, state] : gameStates_) {
    if (state != GameStateUnknown) out.push_back(branches_.at(key));
  }
  return out;
}

Result<GameState> GameStateService::fetchGameState(const std::string& app_id, const std::string& branch) {
  // Progress is asked first: a branch being updated reports its installer state even while its
  // game runs.
  if (auto [progress, exists] = install_.GetInstallerProgress(app_id, branch); exists) {
    if (progress.State == installer::kStatePaused) return GameStateInstallerPaused;
    if (progress.State == installer::kStateInstalling) return GameStateInstallerInstalling;
    if (progress.State == installer::kStateValidating) return GameStateInstallerValidating;
    // Progress in any state other than the three above counts as initialized.
    return GameStateInstallerInitialized;
  }
  auto config = store_.GetBranchConfig(app_id, branch);
  if (!config) return Fail(config.error());
  if (config->InstallPath.empty()) return GameStateUninstalled;
  // A local manifest that cannot be read marks no install: the next run repairs it.
  auto installed = installer::HasLocalManifest(config->InstallPath);
  if (!installed) return Fail(installed.error());
  if (!*installed) return GameStateUninstalled;
  auto running = getIsRunningState(app_id, branch);
  if (!running) return Fail(running.error());
  return *running ? GameStateRunning : GameStateInstalled;
}

bool GameStateService::AnyGameRunning() {
  for (const game::GameConfig& game : store_.All()) {
    for (const auto& [name, config] : game.Branches) {
      if (getIsRunningState(game.AppID, name).value_or(false)) return true;
    }
  }
  return false;
}

Result<bool> GameStateService::getIsRunningState(const std::string& app_id, const std::string& branch) {
  auto config = store_.GetBranchConfig(app_id, branch);
  if (!config) return Fail(config.error());
  if (config->InstallPath.empty()) return false;
  // The system reports executables by their resolved path: a folder reached
  // through a link is looked for under its target as well.
  std::vector<std::string> folders{config->InstallPath};
  if (auto resolved = RealPath(config->InstallPath); resolved && *resolved != config->InstallPath) {
    folders.push_back(std::move(*resolved));
  }
  // A process id can be reused by another program, so the stored one counts only if its
  // executable's path starts with one of the folders, compared in lower case.
  if (auto [pid, stored] = start_.GetRunningPID(app_id, branch); stored) {
    auto found = IsProcessRunningByPID(pid);
    if (found && found->running) {
      const std::string exec = ToLower(found->exec);
      for (const std::string& folder : folders) {
        if (exec.starts_with(ToLower(folder))) return true;
      }
    }
    // Reached when the process has ended, cannot be examined or runs from elsewhere. The scan
    // below can still find a game that was started some other way.
    start_.DeleteRunningPID(app_id, branch);
  }
  for (const std::string& folder : folders) {
    auto processes = GetProcessesRunningAtPath(folder);
    // A failed scan is an error, not "not running", so the cached state becomes "unknown".
    if (!processes) return Fail(processes.error());
    if (!processes->empty()) return true;
  }
  return false;
}

RunInterval::RunInterval(std::function<Duration()> determineIntervalFunc, std::function<bool()> method,
                         Duration tickRate, Clock& clock)
    : determineIntervalFunc_(std::move(determineIntervalFunc)),
      method_(std::move(method)),
      clock_(clock),
      tickRate_(tickRate) {}

RunInterval::~RunInterval() { Stop(); }

void RunInterval::Run() {
  // The method runs without the lock. A false result leaves lastRan_ as it was, so the run does
  // not count and the interval is still over at the next look.
  if (!method_()) return;
  MutexLock lock(mu_);
  lastRan_ = clock_.Now();
}

void RunInterval::SetTickRate(Duration tickRate) {
  MutexLock lock(mu_);
  tickRate_ = tickRate;
}

void RunInterval::Start(bool run_now) {
  thread_ = std::jthread([this, run_now](std::stop_token stop) {
    if (run_now) Run();
    while (!stop.stop_requested()) {
      Timestamp last;
      Duration tick;
      {
        MutexLock lock(mu_);
        last = lastRan_;
        tick = tickRate_;
      }
      // The interval is asked for anew at each pass, so a change from 5 s to 1 s takes effect at
      // the next tick. With 5 s and a tick of 500 ms there are about ten looks between runs.
      if (clock_.Now().Sub(last) < determineIntervalFunc_()) {
        clock_.Sleep(tick, stop);
      } else {
        Run();
      }
    }
  });
}

void RunInterval::Stop() {
  // Makes Stop do nothing before Start or when called again. It must not be called from method_,
  // as a thread cannot join itself.
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
}

std::unique_ptr<RunInterval> monitorGameStates(GameBranchService& branches, GameStateService& states,
                                               AppStateService& app, game::ConfigStore& store, Clock& clock) {
  // Both functions hold references, so the services and the store must outlive the returned
  // monitor.
  auto monitor =
      std::make_unique<RunInterval>([&app]() -> Duration { return app.GetIsActive() ? Duration(1s) : Duration(5s); },
                                    [&branches, &states, &app, &store]() {
                                      // True makes the skipped run count, so the next look waits a
                                      // full interval.
                                      if (app.GetIsInBackground()) return true;
                                      std::set<std::string> done;
                                      for (const game::GameConfig& game : store.All()) {
                                        auto list = branches.ListConfiguredBranches(game.AppID);
                                        // Branches of a game whose list fails stay out of `done`;
                                        // those with a known state are refreshed by the second
                                        // loop.
                                        if (!list) continue;
                                        for (const auto& b : *list) {
                                          (void)states.UpdateGameState(game.AppID, b.BranchName);
                                          done.insert(game::BranchKey(game.AppID, b.BranchName));
                                        }
                                      }
                                      // A branch forgotten by another process (an uninstall from
                                      // the command line) would otherwise stay cached as it was.
                                      for (const auto& [app_id, branch] : states.KnownBranches()) {
                                        if (!done.contains(game::BranchKey(app_id, branch)))
                                          (void)states.UpdateGameState(app_id, branch);
                                      }
                                      return true;
                                    },
                                    500ms, clock);
  // The first refresh starts at once, but on the monitor's thread, so the caller does not wait for
  // it.
  monitor->Start(true);
  return monitor;
}

}  // namespace orv
