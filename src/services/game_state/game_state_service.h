// The state of every configured branch (not installed, installed, being
// installed, running), derived from the install service, the stored
// configuration and the process list, and cached for the pages to poll.
#pragma once

#include <functional>
#include <map>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/sync.h"
#include "game/config_store.h"
#include "services/app_state/app_state_service.h"
#include "services/game_branch/game_branch_service.h"
#include "services/game_install/game_install_service.h"
#include "services/game_start/game_start_service.h"

namespace orv {

using GameState = std::string;
inline const GameState GameStateUnknown = "unknown";
inline const GameState GameStateUninstalled = "uninstalled";
inline const GameState GameStateInstalled = "installed";
inline const GameState GameStateInstallerInitialized = "installer_initialized";
inline const GameState GameStateInstallerInstalling = "installer_installing";
inline const GameState GameStateInstallerPaused = "installer_paused";
inline const GameState GameStateInstallerValidating = "installer_validating";
inline const GameState GameStateRunning = "running";
// Every state with the name the pages use for it ("Unknown" for
// GameStateUnknown), in the order above.
inline const std::vector<std::pair<std::string, GameState>> kGameStates = {
    {"Unknown", GameStateUnknown},
    {"Uninstalled", GameStateUninstalled},
    {"Installed", GameStateInstalled},
    {"InstallerInitialized", GameStateInstallerInitialized},
    {"InstallerInstalling", GameStateInstallerInstalling},
    {"InstallerPaused", GameStateInstallerPaused},
    {"InstallerValidating", GameStateInstallerValidating},
    {"Running", GameStateRunning},
};

class GameStateService {
 public:
  GameStateService(GameInstallService& install, GameStartService& start,
                   game::ConfigStore& store = game::DefaultConfigStore())
      : install_(install), start_(start), store_(store) {}

  GameState GetGameState(const std::string& app_id, const std::string& branch, bool force) EXCLUDES(mu_);
  Status UpdateGameState(const std::string& app_id, const std::string& branch) EXCLUDES(mu_);
  // Whether the game of any configured branch runs, by the same test as the
  // state "running" (a branch being installed included); the cached states
  // are left as they are. A branch that cannot be tested counts as not running.
  bool AnyGameRunning();
  // The (app id, branch) pairs with a cached state other than "unknown".
  std::vector<std::pair<std::string, std::string>> KnownBranches() EXCLUDES(mu_);
  // Takes a state and does nothing; binds the enumeration into the pages' definitions.
  void GameStateEnum(const GameState& /*state*/) {}

 private:
  Result<GameState> fetchGameState(const std::string& app_id, const std::string& branch);
  Result<bool> getIsRunningState(const std::string& app_id, const std::string& branch);

  GameInstallService& install_;
  GameStartService& start_;
  game::ConfigStore& store_;
  SharedMutex mu_;
  std::map<std::string, GameState> gameStates_ GUARDED_BY(mu_);
  std::map<std::string, std::pair<std::string, std::string>> branches_ GUARDED_BY(mu_);  // key -> app id, branch
};

// Runs `method` whenever `determineIntervalFunc` says enough time has passed
// since the last counted run, checking every tick on a thread of its own.
class RunInterval {
 public:
  RunInterval(std::function<Duration()> determineIntervalFunc, std::function<bool()> method, Duration tickRate,
              Clock& clock = RealClock());
  // Stops and joins the thread.
  ~RunInterval();
  RunInterval(const RunInterval&) = delete;
  RunInterval& operator=(const RunInterval&) = delete;

  void Start(bool run_now);
  void Run() EXCLUDES(mu_);
  void SetTickRate(Duration tickRate) EXCLUDES(mu_);
  void Stop();

 private:
  std::function<Duration()> determineIntervalFunc_;
  std::function<bool()> method_;
  Clock& clock_;
  Mutex mu_;
  Duration tickRate_ GUARDED_BY(mu_);
  Timestamp lastRan_ GUARDED_BY(mu_);
  std::jthread thread_;
};

// The state monitor: refreshes every configured branch every second while the main window is active,
// every five seconds otherwise, nothing while it is in the background.
std::unique_ptr<RunInterval> monitorGameStates(GameBranchService& branches, GameStateService& states,
                                               AppStateService& app, game::ConfigStore& store,
                                               Clock& clock = RealClock());

}  // namespace orv
