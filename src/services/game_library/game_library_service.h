// Managing installed branches beyond installing them: uninstalling, moving
// to another folder, and updating in the background the branches whose
// configuration asks for it. Nothing here runs while the game or an install
// of the branch runs.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>

#include "base/clock.h"
#include "base/error.h"
#include "base/sync.h"
#include "game/config_store.h"
#include "services/game_install/game_install_service.h"
#include "services/game_library/install_folder.h"
#include "services/game_state/game_state_service.h"
#include "shell/frontend.h"

namespace orv {

inline const Error ErrGameRunning = Error::Kind("the game is running");
inline const Error ErrInstallRunning = Error::Kind("an install of the game is in progress");
inline const Error ErrBranchBusy = Error::Kind("the game is being moved or uninstalled");
inline const Error ErrNotInstalled = Error::Kind("the game is not installed");

// What the uninstall box tells the player before asking.
struct UninstallInfo {
  std::string InstallPath;
  int32_t ListedFiles{};    // the launcher's files, which go
  int32_t UnlistedFiles{};  // the player's files, which stay unless asked
};
constexpr auto Describe(std::type_identity<UninstallInfo>) {
  return record("UninstallInfo", field("InstallPath", &UninstallInfo::InstallPath),
                field("ListedFiles", &UninstallInfo::ListedFiles),
                field("UnlistedFiles", &UninstallInfo::UnlistedFiles));
}
using library::MoveProgress;

class GameLibraryService {
 public:
  // The Steam shortcut of a branch: taken away on uninstall, placed again
  // after a move (its artwork lives in the install folder). Either may be empty.
  struct SteamHooks {
    std::function<void(const std::string& app_id, const game::BranchConfig& config)> add;
    std::function<void(const std::string& app_id, const game::BranchConfig& config)> remove;
  };
  struct Options {
    Frontend* frontend = nullptr;  // null: the current front end
    SteamHooks steam;
    // Where a move records its intent until the branch's record names the
    // new place; empty: the "moves" folder beside the store's "games" folder.
    std::string moves_dir;
  };
  GameLibraryService(GameInstallService& install, GameStateService& state, game::ConfigStore& store, Options options);
  ~GameLibraryService();
  GameLibraryService(const GameLibraryService&) = delete;
  GameLibraryService& operator=(const GameLibraryService&) = delete;

  Result<UninstallInfo> GetUninstallInfo(const std::string& app_id, const std::string& branch);
  // Removes the launcher's files of the branch (and the player's when
  // `remove_unlisted`), its Steam shortcut and its configuration.
  Status Uninstall(const std::string& app_id, const std::string& branch, bool remove_unlisted);
  // Moves the branch to `new_path`, emitting "service:gamelibrary:<app>:<branch>:move"
  // with a MoveProgress as it goes; returns when the branch lives there.
  Status MoveInstall(const std::string& app_id, const std::string& branch, const std::string& new_path);
  // Takes a record and does nothing; binds MoveProgress into the pages' definitions.
  void MoveProgressRecord(const MoveProgress& /*progress*/) {}

  // The refusal for work on the branch now, if any: being moved or
  // uninstalled, the game running, an install running.
  Status CheckIdle(const std::string& app_id, const std::string& branch);
  // Cancels a move under way and waits for every operation to return.
  void Shutdown() EXCLUDES(mu_);
  // Finishes the moves that a killed process left between renaming a folder
  // and recording its new place: the branch is pointed where its install
  // is. Moves of other processes still under way are left to them. Runs at
  // construction, which is every start of the launcher.
  void ResolveInterruptedMoves();

 private:
  // Marks the branch busy for the life of the returned guard.
  Result<std::shared_ptr<void>> claim(const std::string& app_id, const std::string& branch) EXCLUDES(mu_);
  std::string moveRecordPath(const std::string& app_id, const std::string& branch) const;

  GameInstallService& install_;
  GameStateService& state_;
  game::ConfigStore& store_;
  Frontend* frontend_;
  SteamHooks steam_;
  std::string moves_dir_;
  std::stop_source stop_;
  Mutex mu_;
  CondVar cv_;
  std::set<std::string> busy_ GUARDED_BY(mu_);
};

// Updates in the background: at start and every `interval`, each installed
// branch whose configuration has UpdateInBackground is checked, and an
// available update installed with the user's settings; while its game runs,
// the update waits and is tried again every `tick` until the game exited.
class BackgroundUpdater {
 public:
  struct Options {
    Clock* clock = nullptr;  // null: the system clock
    Duration interval = std::chrono::minutes(30);
    Duration tick = std::chrono::seconds(10);
    // Told (true) of each update it is about to start, so that the run's end
    // is known as a background update's, and (false) when the start failed.
    std::function<void(const std::string& app_id, const std::string& branch, bool starting)> starting;
  };
  BackgroundUpdater(GameInstallService& install, GameStateService& state, GameLibraryService& library,
                    game::ConfigStore& store, Options options);
  // Stops and joins the thread.
  ~BackgroundUpdater();
  BackgroundUpdater(const BackgroundUpdater&) = delete;
  BackgroundUpdater& operator=(const BackgroundUpdater&) = delete;

  void Start();
  void Stop();

 private:
  void loop(std::stop_token stop);
  // Checks one branch; true when it should be tried again later.
  bool update(const std::string& app_id, const game::BranchConfig& config);

  GameInstallService& install_;
  GameStateService& state_;
  GameLibraryService& library_;
  game::ConfigStore& store_;
  Clock& clock_;
  Options options_;
  std::map<std::string, std::pair<std::string, std::string>> waiting_;  // key -> app id, branch; loop thread only
  std::jthread thread_;
};

}  // namespace orv
