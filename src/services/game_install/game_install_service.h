// The pages' entry to installing, updating and verifying a branch: at most
// one install controller per branch, found by its key "app.branch".
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "api/api_client.h"
#include "base/clock.h"
#include "base/sync.h"
#include "game/config_store.h"
#include "game/records.h"
#include "installer/installer.h"
#include "services/game_install/install_controller.h"
#include "shell/frontend.h"

namespace orv {

// The service's copy of an install snapshot: the same record, under its own name.
struct InstallProgress : installer::InstallState {};
constexpr auto Describe(std::type_identity<InstallProgress>) {
  return installer::InstallStateTable<installer::InstallState>("InstallProgress");
}
InstallProgress ToInstallProgress(const installer::InstallState& s);

// The options of an install run with the user's settings: logging on, the
// settings' limit and thread counts, and every other value left to the
// installer. All-zero settings give exactly the options of a launcher without
// settings.
installer::InstallOptions InstallOptionsFor(const game::GameSettings& settings);

class GameInstallService {
 public:
  struct Options {
    game::ConfigStore* store = nullptr;  // null: the process's store
    Frontend* frontend = nullptr;        // null: the current front end
    Bus* bus = nullptr;                  // null: the process's bus
    Clock* clock = nullptr;              // the clean-up delay; null: the system clock
    // The installer's surroundings for each run; null: the defaults.
    std::function<installer::InstallerEnv()> installer_env;
    // The user's game settings, read at the start of each run; null: the defaults.
    std::function<game::GameSettings()> settings;
    // What a running game asks of a run about to start (later changes come
    // through SetWhilePlaying); null: the last that SetWhilePlaying gave.
    std::function<WhilePlaying()> while_playing;
  };
  explicit GameInstallService(api::ApiClient& api) : GameInstallService(api, Options{}) {}
  GameInstallService(api::ApiClient& api, Options options);
  ~GameInstallService();
  // Stops every install and joins every thread of the service; nothing is
  // emitted afterwards. Also done by the destructor.
  void Shutdown() EXCLUDES(mu_);
  GameInstallService(const GameInstallService&) = delete;
  GameInstallService& operator=(const GameInstallService&) = delete;

  Status Start(const std::string& app_id, const game::BranchConfig& config) EXCLUDES(mu_);
  // Asked at every Start, under the service's lock and before the record is
  // stored: a failure refuses the start (a branch being moved or removed).
  void SetStartGuard(std::function<Status(const std::string& app_id, const std::string& branch)> guard);
  Status Pause(const std::string& app_id, const std::string& branch);
  Status Resume(const std::string& app_id, const std::string& branch);
  Status Stop(const std::string& app_id, const std::string& branch);
  // A controller still preparing its installer (inside Start) is not
  // reported: the page that called Start shows that start's own outcome.
  std::pair<InstallProgress, bool> GetInstallerProgress(const std::string& app_id, const std::string& branch);
  // Whether a controller exists for the branch, one still inside Start included.
  bool HasInstaller(const std::string& app_id, const std::string& branch);
  Result<bool> CheckForUpdate(const std::string& app_id, const std::string& branch);
  // Takes nothing and returns an empty record; binds InstallProgress into the pages' definitions.
  InstallProgress GetEmptyInstallProgress() { return {}; }
  // What a running game asks of every install, those still to start included.
  void SetWhilePlaying(WhilePlaying w) EXCLUDES(mu_);
  // Whether any controller exists, one still inside Start included.
  bool HasInstallers() EXCLUDES(mu_);

 private:
  Result<std::string> leaseToken(const std::string& app_id);
  std::shared_ptr<InstallController> find(const std::string& app_id, const std::string& branch) REQUIRES(mu_);

  api::ApiClient& api_;
  game::ConfigStore& store_;
  Frontend* frontend_;
  Bus& bus_;
  Clock& clock_;
  std::function<installer::InstallerEnv()> installer_env_;
  std::function<game::GameSettings()> settings_;
  std::function<WhilePlaying()> while_playing_;

  Mutex mu_;
  std::function<Status(const std::string&, const std::string&)> start_guard_ GUARDED_BY(mu_);
  std::map<std::string, std::shared_ptr<InstallController>> installControllers_ GUARDED_BY(mu_);
  // One clean-up task per started controller; each co-owns its controller.
  struct Cleanup {
    std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
    std::jthread thread;
  };
  std::vector<Cleanup> cleanups_ GUARDED_BY(mu_);
  WhilePlaying whilePlaying_ GUARDED_BY(mu_);
};

// The install folder helpers of the pages.
class InstallUtil {
 public:
  explicit InstallUtil(Frontend* frontend = nullptr) : frontend_(frontend) {}
  // "~/Games/Orvanta Industries/Krelon" with the home folder filled in.
  std::string GetDefaultInstallPath();
  // True when nothing is there yet or it is a folder.
  bool ValidateInstallPath(const std::string& path);
  // The chosen folder, or empty when the user cancelled.
  std::string PromptForInstallDirectory(const std::string& current);

 private:
  Frontend* frontend_;
};

// The nearest folder that exists, walking up from `path`; ErrNotExist at the root.
Result<std::string> getFirstExistingParent(const std::string& path);

}  // namespace orv
