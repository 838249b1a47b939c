#include "services/game_library/game_library_service.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/app_info.h"
#include "base/fs.h"
#include "base/log.h"
#include "base/strings.h"
#include "installer/folder_lock.h"
#include "installer/installer.h"

namespace orv {

namespace {

// A move's intent, on disk from before its rename until the branch's record
// names the new place.
struct MoveRecord {
  std::string AppID, Branch, From, To;
};
constexpr auto Describe(std::type_identity<MoveRecord>) {
  return record("MoveRecord", field("appId", &MoveRecord::AppID), field("branch", &MoveRecord::Branch),
                field("from", &MoveRecord::From), field("to", &MoveRecord::To));
}

}  // namespace

GameLibraryService::GameLibraryService(GameInstallService& install, GameStateService& state, game::ConfigStore& store,
                                       Options options)
    : install_(install),
      state_(state),
      store_(store),
      frontend_(options.frontend),
      steam_(std::move(options.steam)),
      moves_dir_(!options.moves_dir.empty() ? std::move(options.moves_dir)
                                            : JoinPath(DirName(DirName(store.GameFilePath("0"))), "moves")) {
  install_.SetStartGuard([this](const std::string& app_id, const std::string& branch) -> Status {
    MutexLock lock(mu_);
    if (busy_.contains(game::BranchKey(app_id, branch))) return Fail(ErrBranchBusy);
    return {};
  });
  ResolveInterruptedMoves();
}

std::string GameLibraryService::moveRecordPath(const std::string& app_id, const std::string& branch) const {
  // Branch names are the publisher's text: hex keeps them one plain file name.
  return JoinPath(moves_dir_, fmt::format("{}.{}.json", app_id, HexEncode(branch)));
}

void GameLibraryService::ResolveInterruptedMoves() {
  auto entries = ReadDir(moves_dir_);
  if (!entries) return;
  for (const DirEntry& e : *entries) {
    if (e.is_dir || !e.name.ends_with(".json")) continue;
    const std::string path = JoinPath(moves_dir_, e.name);
    MoveRecord move;
    if (auto s = ReadJsonFile(path, move); !s) {
      Logf("[GameLibraryService] unreadable move record {}: {}\n", path, s.error().Message());
      (void)Remove(path);
      continue;
    }
    // The install's lock, wherever the install is now: refused, the move is
    // still under way in another process (or another program works there).
    std::optional<installer::FolderLock> lock;
    bool busy = false;
    for (const std::string& place : {move.From, move.To}) {
      auto held = installer::FolderLock::Acquire(place, installer::FolderWork::kMove, false);
      if (held) {
        lock = std::move(*held);
        break;
      }
      if (held.error().Is(ErrNotExist)) continue;
      Logf("[GameLibraryService] the move of {} {} is left for later: {}\n", move.AppID, move.Branch,
           held.error().Message());
      busy = true;
      break;
    }
    if (busy) continue;
    auto config = store_.GetBranchConfig(move.AppID, move.Branch);
    if (config && CleanPath(config->InstallPath) == CleanPath(move.From) && !Exists(move.From).value_or(true) &&
        Exists(JoinPath(move.To, library::kLauncherFolder)).value_or(false)) {
      // Renamed, then killed before the record was written.
      game::BranchConfig moved = *config;
      moved.InstallPath = move.To;
      if (auto s = store_.SetBranchConfig(move.AppID, moved); !s) {
        Logf("[GameLibraryService] recording the moved {} {} failed: {}\n", move.AppID, move.Branch,
             s.error().Message());
        continue;
      }
      Logf("[GameLibraryService] an interrupted move of {} {} is finished: {} -> {}\n", move.AppID, move.Branch,
           move.From, move.To);
      if (moved.AddedToSteam && steam_.add) steam_.add(move.AppID, moved);
      (void)state_.UpdateGameState(move.AppID, move.Branch);
    }
    (void)Remove(path);
  }
}

GameLibraryService::~GameLibraryService() {
  Shutdown();
  install_.SetStartGuard(nullptr);
}

void GameLibraryService::Shutdown() {
  stop_.request_stop();
  MutexLock lock(mu_);
  cv_.Wait(mu_, [this]() REQUIRES(mu_) { return busy_.empty(); });
}

Result<std::shared_ptr<void>> GameLibraryService::claim(const std::string& app_id, const std::string& branch) {
  const std::string key = game::BranchKey(app_id, branch);
  {
    MutexLock lock(mu_);
    if (busy_.contains(key)) return Fail(ErrBranchBusy);
    busy_.insert(key);
  }
  std::shared_ptr<void> guard(nullptr, [this, key](void*) {
    MutexLock lock(mu_);
    busy_.erase(key);
    cv_.NotifyAll();
  });
  // Claimed first, then checked: an install that starts from now on is refused
  // by the start guard, and one that started before shows in the state.
  // A start still preparing its installer shows in no state yet, but its
  // controller is there.
  const GameState state = state_.GetGameState(app_id, branch, true);
  if (state == GameStateRunning) return Fail(ErrGameRunning);
  if (state.starts_with("installer_") || install_.HasInstaller(app_id, branch)) return Fail(ErrInstallRunning);
  return guard;
}

Status GameLibraryService::CheckIdle(const std::string& app_id, const std::string& branch) {
  auto guard = claim(app_id, branch);
  if (!guard) return Fail(guard.error());
  return {};
}

namespace {

// The local manifest of an install folder; a folder without one holds nothing
// of the launcher's.
Result<packer::Manifest> LocalManifestOrEmpty(const std::string& install_dir) {
  auto manifest = installer::GetLocalManifest(install_dir);
  if (!manifest && manifest.error().Is(ErrNotExist)) return packer::Manifest{};
  return manifest;
}

Result<library::UninstallPlan> Plan(const std::string& install_dir) {
  auto manifest = LocalManifestOrEmpty(install_dir);
  if (!manifest) return Fail(manifest.error());
  auto plan = library::PlanUninstall(install_dir, *manifest);
  if (!plan && plan.error().Is(ErrNotExist)) return library::UninstallPlan{};
  return plan;
}

}  // namespace

Result<UninstallInfo> GameLibraryService::GetUninstallInfo(const std::string& app_id, const std::string& branch) {
  auto config = store_.GetBranchConfig(app_id, branch);
  if (!config) return Fail(config.error());
  if (config->InstallPath.empty()) return UninstallInfo{};
  auto plan = Plan(config->InstallPath);
  if (!plan) return Fail(plan.error());
  return UninstallInfo{config->InstallPath, static_cast<int32_t>(plan->listed.size()),
                       static_cast<int32_t>(plan->unlisted.size())};
}

Status GameLibraryService::Uninstall(const std::string& app_id, const std::string& branch, bool remove_unlisted) {
  auto guard = claim(app_id, branch);
  if (!guard) return Fail(guard.error());
  auto config = store_.GetBranchConfig(app_id, branch);
  if (!config) return Fail(config.error());
  if (!config->InstallPath.empty()) {
    // Another program installing, moving or uninstalling the folder keeps
    // it: nothing is removed under it. A missing folder has nothing to keep.
    auto lock = installer::FolderLock::Acquire(config->InstallPath, installer::FolderWork::kUninstall, true);
    if (!lock && !lock.error().Is(ErrNotExist)) return Fail(lock.error());
    auto plan = Plan(config->InstallPath);
    if (!plan) return Fail(plan.error());
    Logf("[GameLibraryService.Uninstall] {} {}: removing {} files from {}, {} other files {}\n", app_id, branch,
         plan->listed.size(), config->InstallPath, plan->unlisted.size(), remove_unlisted ? "too" : "kept");
    Status removed = library::RemoveInstall(config->InstallPath, *plan, remove_unlisted);
    if (!removed && lock) {
      // Windows deletes the held lock file only once it is closed, and its
      // folder cannot go before: what is left goes after the lock.
      lock->Release();
      removed = library::RemoveInstall(config->InstallPath, *plan, remove_unlisted);
    }
    if (!removed) return removed;
  }
  if (config->AddedToSteam && steam_.remove) steam_.remove(app_id, *config);
  if (auto s = store_.RemoveBranchConfig(app_id, branch); !s) return s;
  (void)state_.UpdateGameState(app_id, branch);
  return {};
}

Status GameLibraryService::MoveInstall(const std::string& app_id, const std::string& branch,
                                       const std::string& new_path) {
  if (new_path.empty()) return Fail("the new folder is not set");
  auto to = AbsolutePath(new_path);
  if (!to) return Fail(to.error());
  auto guard = claim(app_id, branch);
  if (!guard) return Fail(guard.error());
  auto config = store_.GetBranchConfig(app_id, branch);
  if (!config) return Fail(config.error());
  if (config->InstallPath.empty()) return Fail(ErrNotInstalled);
  auto manifest = installer::GetLocalManifest(config->InstallPath);
  if (!manifest) return Fail(manifest.error().Is(ErrNotExist) ? ErrNotInstalled : manifest.error());
  const std::string from = CleanPath(config->InstallPath);
  auto lock = installer::FolderLock::Acquire(from, installer::FolderWork::kMove, false);
  if (!lock) return Fail(lock.error().Is(ErrNotExist) ? ErrNotInstalled : lock.error());

  // The intent goes on disk before the folder moves: a kill between the
  // rename and the new record is finished at the next start instead of
  // leaving the branch at an empty place.
  const std::string record_path = moveRecordPath(app_id, branch);
  if (auto s = WriteJsonFile(record_path, MoveRecord{app_id, branch, from, *to}, true); !s) {
    return Fail(Errorf("recording the move failed: {}", s.error()));
  }
  Frontend* frontend = frontend_ != nullptr ? frontend_ : CurrentFrontend();
  const std::string event = fmt::format("service:gamelibrary:{}:{}:move", app_id, branch);
  Logf("[GameLibraryService.MoveInstall] {} {}: {} -> {}\n", app_id, branch, from, *to);
  auto renamed = library::MoveInstallFolder(
      from, *to, *manifest,
      [&](const MoveProgress& p) {
        if (frontend != nullptr) frontend->Emit(event, p);
      },
      stop_.get_token());
  if (!renamed) {
    (void)Remove(record_path);
    return Fail(renamed.error());
  }

  game::BranchConfig moved = *config;
  moved.InstallPath = *to;
  if (auto s = store_.SetBranchConfig(app_id, moved); !s) {
    // The old record still names the old place: put the install back there.
    if (*renamed) {
      if (auto back = Rename(*to, from); !back) {
        // The record stays, so that the next start points the branch at the install.
        Logf("moving {} back failed: {}\n", *to, back.error().Message());
        return s;
      }
    } else {
      (void)RemoveAll(*to);
    }
    (void)Remove(record_path);
    return s;
  }
  (void)Remove(record_path);
  Status removed_old;
  if (!*renamed) removed_old = RemoveAll(from);
  lock->Release();
  // Windows deletes the held lock file only once it is closed, and its
  // folder cannot go before.
  if (!removed_old) removed_old = RemoveAll(from);
  if (!removed_old) Logf("removing the old copy {} failed: {}\n", from, removed_old.error().Message());
  if (moved.AddedToSteam && steam_.add) steam_.add(app_id, moved);
  (void)state_.UpdateGameState(app_id, branch);
  return {};
}

// --- updates in the background ------------------------------------------------------------

BackgroundUpdater::BackgroundUpdater(GameInstallService& install, GameStateService& state, GameLibraryService& library,
                                     game::ConfigStore& store, Options options)
    : install_(install),
      state_(state),
      library_(library),
      store_(store),
      clock_(options.clock != nullptr ? *options.clock : RealClock()),
      options_(options) {}

BackgroundUpdater::~BackgroundUpdater() { Stop(); }

void BackgroundUpdater::Start() {
  thread_ = std::jthread([this](std::stop_token stop) { loop(stop); });
}

void BackgroundUpdater::Stop() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
}

void BackgroundUpdater::loop(std::stop_token stop) {
  Timestamp last;
  bool first = true;
  while (!stop.stop_requested()) {
    const Timestamp now = clock_.Now();
    if (first || now.Sub(last) >= options_.interval) {
      first = false;
      last = now;
      for (const game::GameConfig& game : store_.All()) {
        for (const auto& [name, config] : game.Branches) {
          if (!config.UpdateInBackground) continue;
          const std::string key = game::BranchKey(game.AppID, name);
          if (update(game.AppID, config)) {
            waiting_[key] = {game.AppID, name};
          } else {
            waiting_.erase(key);
          }
        }
      }
    } else {
      for (auto it = waiting_.begin(); it != waiting_.end();) {
        auto config = store_.GetBranchConfig(it->second.first, it->second.second);
        const bool again = config && config->UpdateInBackground && update(it->second.first, *config);
        it = again ? std::next(it) : waiting_.erase(it);
      }
    }
    // With no update waiting for its game, nothing happens before the next
    // round: ticking until then would only wake the launcher every `tick`.
    Duration wait = options_.tick;
    if (waiting_.empty())
      wait = std::clamp(options_.interval - clock_.Now().Sub(last), Duration::zero(), options_.interval);
    if (!clock_.Sleep(wait, stop)) return;
  }
}

bool BackgroundUpdater::update(const std::string& app_id, const game::BranchConfig& config) {
  const std::string& branch = config.BranchName;
  if (config.InstallPath.empty()) return false;
  const GameState state = state_.GetGameState(app_id, branch, true);
  // Only installs are updated; a branch being installed gets the latest anyway.
  if (state != GameStateInstalled && state != GameStateRunning) return false;
  const bool known = waiting_.contains(game::BranchKey(app_id, branch));
  if (state == GameStateRunning && known) return true;
  auto available = install_.CheckForUpdate(app_id, branch);
  if (!available) {
    Logf("[BackgroundUpdater] checking {} {} failed: {}\n", app_id, branch, available.error().Message());
    return false;
  }
  if (!*available) return false;
  if (auto idle = library_.CheckIdle(app_id, branch); !idle) {
    // The game runs or the branch is being moved: after that.
    if (!known) Logf("[BackgroundUpdater] update of {} {} waits: {}\n", app_id, branch, idle.error().Message());
    return !idle.error().Is(ErrInstallRunning);
  }
  Logf("[BackgroundUpdater] installing the update of {} {}\n", app_id, branch);
  // Marked before the start: a run can end before Start returns.
  if (options_.starting) options_.starting(app_id, branch, true);
  if (auto s = install_.Start(app_id, config); !s) {
    if (options_.starting) options_.starting(app_id, branch, false);
    // Moved here, or another program at work in the folder: after that.
    const bool later = s.error().Is(ErrBranchBusy) || s.error().Is(installer::ErrFolderInUse);
    if (!later || !known) {
      Logf("[BackgroundUpdater] starting the update of {} {} failed: {}\n", app_id, branch, s.error().Message());
    }
    return later;
  }
  return false;
}

}  // namespace orv
