#include "services/game_install/game_install_service.h"

#include "base/fs.h"
#include "base/log.h"
#include "base/strings.h"

namespace orv {

using namespace std::chrono_literals;

namespace {
const Error ErrNoController = Error::Kind("game install controller is not initialized");
}  // namespace

InstallProgress ToInstallProgress(const installer::InstallState& s) { return InstallProgress{s}; }

installer::InstallOptions InstallOptionsFor(const game::GameSettings& settings) {
  installer::InstallOptions options;
  options.Log = true;
  options.MaxDownloadSpeedKbps = settings.MaxDownloadSpeedKbps;
  options.DownloadThreads = settings.DownloadThreads;
  options.UnpackerThreads = settings.UnpackerThreads;
  // The installer discards both thread counts when they add up to more than
  // its thread budget (by default the logical processors), and gives an
  // automatic download count only what the unpackers leave of that budget.
  // The budget is raised, when needed, to hold the counts asked for and at
  // least one download worker.
  int needed = settings.DownloadThreads + settings.UnpackerThreads;
  if (settings.DownloadThreads == 0 && settings.UnpackerThreads > 0) ++needed;
  if (needed > installer::ApplyThreadSplit(installer::InstallOptions{}, false).MaxThreads) options.MaxThreads = needed;
  return options;
}

GameInstallService::GameInstallService(api::ApiClient& api, Options options)
    : api_(api),
      store_(options.store != nullptr ? *options.store : game::DefaultConfigStore()),
      frontend_(options.frontend),
      bus_(options.bus != nullptr ? *options.bus : GlobalBus()),
      clock_(options.clock != nullptr ? *options.clock : RealClock()),
      installer_env_(std::move(options.installer_env)),
      settings_(std::move(options.settings)),
      while_playing_(std::move(options.while_playing)) {}

GameInstallService::~GameInstallService() { Shutdown(); }

void GameInstallService::Shutdown() {
  std::map<std::string, std::shared_ptr<InstallController>> controllers;
  std::vector<Cleanup> cleanups;
  {
    MutexLock lock(mu_);
    controllers.swap(installControllers_);
    cleanups.swap(cleanups_);
  }
  for (auto& [key, c] : controllers) c->Stop();
  for (auto& t : cleanups) t.thread.request_stop();
  cleanups.clear();  // joins
  controllers.clear();
}

Result<std::string> GameInstallService::leaseToken(const std::string& app_id) {
  auto app = ParseInt64(app_id);
  if (!app) return Fail(app.error());
  return api_.User.GetAppLeaseToken(*app);
}

Status GameInstallService::Start(const std::string& app_id, const game::BranchConfig& config) {
  if (config.BranchName.empty()) return Fail("invalid branch config, branch name is not set");
  if (config.InstallPath.empty()) return Fail("invalid branch config, install path is not set");
  Logf("starting game install for {} {}\n", app_id, config.BranchName);
  const std::string key = game::BranchKey(app_id, config.BranchName);
  std::shared_ptr<InstallController> controller;
  int64_t app = 0;
  // Looked at before the lock: it reads the process list.
  const bool looked = static_cast<bool>(while_playing_);
  const WhilePlaying playing = looked ? while_playing_() : WhilePlaying{};
  {
    MutexLock lock(mu_);
    if (start_guard_) {
      if (auto s = start_guard_(app_id, config.BranchName); !s) return s;
    }
    // Stored before any further check: a refused start still updates the record.
    if (auto s = store_.SetBranchConfig(app_id, config); !s) return s;
    if (installControllers_.contains(key)) return Fail("game already has an installer in progress");
    auto parsed = ParseInt64(app_id);
    if (!parsed) return Fail(parsed.error());
    app = *parsed;
    // Registered before the slow part, so that a second Start is refused and
    // the branch shows as being installed from now on.
    const installer::InstallOptions options = InstallOptionsFor(settings_ ? settings_() : game::GameSettings{});
    controller = std::make_shared<InstallController>(
        installer::InstallConfig{app_id, config.BranchName, config.BranchPassword, config.InstallPath, ""}, options,
        installer_env_ ? installer_env_() : installer::InstallerEnv{}, frontend_, bus_);
    controller->SetWhilePlaying(looked ? playing : whilePlaying_);
    installControllers_[key] = controller;
  }
  const auto forget = [&] {
    MutexLock lock(mu_);
    auto it = installControllers_.find(key);
    if (it != installControllers_.end() && it->second == controller) installControllers_.erase(it);
  };
  // The token request and the installer's preparation (which may wait for
  // an earlier run on the folder to end) run without the service's lock:
  // polls, Stop and the other branches keep answering meanwhile.
  auto token = api_.User.GetAppLeaseToken(app);
  if (!token) {
    forget();
    return Fail(token.error());
  }
  if (auto s = controller->Install(*token); !s) {
    Logf("error installing game: {}\n", s.error().Message());
    forget();
    return s;
  }
  MutexLock lock(mu_);
  // Finished clean-ups are joined here, so their number stays small.
  std::erase_if(cleanups_, [](const Cleanup& c) { return c.done->load(); });
  Cleanup cleanup;
  cleanup.thread = std::jthread([this, key, controller, done = cleanup.done](std::stop_token stop) mutable {
    if (controller->WaitEnded(stop) && clock_.Sleep(1s, stop)) {
      MutexLock inner(mu_);
      auto it = installControllers_.find(key);
      if (it != installControllers_.end() && it->second == controller) installControllers_.erase(it);
    }
    // The controller may be released here, on this task, never on a caller's.
    controller.reset();
    *done = true;
  });
  cleanups_.push_back(std::move(cleanup));
  return {};
}

void GameInstallService::SetStartGuard(std::function<Status(const std::string&, const std::string&)> guard) {
  MutexLock lock(mu_);
  start_guard_ = std::move(guard);
}

std::shared_ptr<InstallController> GameInstallService::find(const std::string& app_id, const std::string& branch) {
  auto it = installControllers_.find(game::BranchKey(app_id, branch));
  return it == installControllers_.end() ? nullptr : it->second;
}

Status GameInstallService::Pause(const std::string& app_id, const std::string& branch) {
  MutexLock lock(mu_);
  auto c = find(app_id, branch);
  if (!c) return Fail(ErrNoController);
  c->Pause();
  return {};
}

Status GameInstallService::Resume(const std::string& app_id, const std::string& branch) {
  MutexLock lock(mu_);
  auto c = find(app_id, branch);
  if (!c) return Fail(ErrNoController);
  c->Resume();
  return {};
}

Status GameInstallService::Stop(const std::string& app_id, const std::string& branch) {
  MutexLock lock(mu_);
  auto c = find(app_id, branch);
  if (!c) return Fail(ErrNoController);
  c->Stop();
  installControllers_.erase(game::BranchKey(app_id, branch));
  return {};
}

std::pair<InstallProgress, bool> GameInstallService::GetInstallerProgress(const std::string& app_id,
                                                                          const std::string& branch) {
  MutexLock lock(mu_);
  auto c = find(app_id, branch);
  if (!c || c->IsStarting()) return {InstallProgress{}, false};
  auto [state, started] = c->GetProgress();
  return {started ? ToInstallProgress(state) : InstallProgress{}, true};
}

bool GameInstallService::HasInstaller(const std::string& app_id, const std::string& branch) {
  MutexLock lock(mu_);
  return find(app_id, branch) != nullptr;
}

Result<bool> GameInstallService::CheckForUpdate(const std::string& app_id, const std::string& branch) {
  // No lock: the check reads the stored record and asks the network, and
  // touches no controller; polls must not wait for it.
  auto config = store_.GetBranchConfig(app_id, branch);
  if (!config) return Fail(config.error());
  if (config->InstallPath.empty()) return Fail("install path is not set");
  auto token = leaseToken(app_id);
  if (!token) return Fail(token.error());
  const installer::InstallerEnv env = installer_env_ ? installer_env_() : installer::InstallerEnv{};
  return installer::CheckForUpdate(pubapi::Client(env.api), *token, app_id, branch, config->BranchPassword,
                                   config->InstallPath);
}

void GameInstallService::SetWhilePlaying(WhilePlaying w) {
  MutexLock lock(mu_);
  whilePlaying_ = w;
  for (auto& [key, c] : installControllers_) c->SetWhilePlaying(w);
}

bool GameInstallService::HasInstallers() {
  MutexLock lock(mu_);
  return !installControllers_.empty();
}

// --- install folder helpers --------------------------------------------------------------

std::string InstallUtil::GetDefaultInstallPath() {
  const std::string home = HomeDir().value_or("/");
  return JoinPath(home, "Games/Orvanta Industries/Krelon");
}

bool InstallUtil::ValidateInstallPath(const std::string& path) {
  auto st = Stat(path);
  if (!st) return st.error().Is(ErrNotExist);
  return st->is_dir;
}

Result<std::string> getFirstExistingParent(const std::string& path) {
  std::string current = CleanPath(path);
  while (true) {
    if (auto st = Stat(current); st && st->is_dir) return current;
    const std::string parent = DirName(current);
    if (parent == current) return Fail(SysError(ENOENT, "stat", path));
    current = parent;
  }
}

std::string InstallUtil::PromptForInstallDirectory(const std::string& current) {
  std::string start;
  if (!current.empty()) {
    if (auto existing = getFirstExistingParent(current)) start = *existing;
  }
  Frontend* frontend = frontend_ != nullptr ? frontend_ : CurrentFrontend();
  if (frontend == nullptr) return {};
  return frontend->PickFolder("Select Install Directory", start).value_or(std::string());
}

}  // namespace orv
