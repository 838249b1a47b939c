// The game library against the devstack with the real demo game: configure,
// install, start, watch the state, and the refusals around them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <thread>

#include "app/handlers/handlers.h"
#include "base/fs.h"
#include "base/strings.h"
#include "devstack/demo_game/launch_record.h"
#include "devstack/devstack.h"
#include "platform/system/process.h"
#include "services/bus_events.h"
#include "services/game_settings/game_settings_service.h"
#include "services/game_state/game_state_service.h"
#include "test_util/devstack_suite.h"
#include "test_util/temp_dir.h"

namespace orv {
namespace {

using namespace std::chrono_literals;

using demo_game::LaunchRecord;

class GameLibraryTest : public DevstackSuite {
 protected:
  void SetUp() override {
    DevstackSuite::SetUp();
    ::setenv("ORVANTA_DEMO_GAME_LOG", (tmp_.Path() + "/launches.jsonl").c_str(), 1);
    auto api = api::NewApiClient(stack_->ApiBase());
    ASSERT_TRUE(api);
    api_ = std::move(*api);
    const auto player = stack_->DemoPlayer();
    ASSERT_TRUE(api_->Client.Login(player.email, player.password, true));
    bus_.Subscribe(events::InstallerSuccess, [this](const InstallerSuccessEventPayload& p) {
      std::lock_guard lock(mu_);
      successes_.push_back(p);
    });
    GameInstallService::Options o;
    o.store = &store_;
    o.frontend = &frontend_;
    o.bus = &bus_;
    o.clock = &clock_;
    o.installer_env = [this] {
      installer::InstallerEnv env;
      env.api.base_address = stack_->ApiBase();
      env.on_start = [this](const installer::InstallOptions& options) {
        std::lock_guard lock(mu_);
        run_options_.push_back(options);
      };
      return env;
    };
    o.settings = [this] { return settings_store_.Get(); };
    install_ = std::make_unique<GameInstallService>(*api_, o);
    start_ = std::make_unique<GameStartService>(*api_, store_);
    state_ = std::make_unique<GameStateService>(*install_, *start_, store_);
  }

  void TearDown() override {
    for (pid_t pid : started_) ::kill(pid, SIGTERM);
    state_.reset();
    start_.reset();
    install_.reset();
  }

  // Waits (in real time: installs are real) until the state service reports `want`.
  bool WaitForState(const std::string& branch, const GameState& want) {
    for (int i = 0; i < 600; ++i) {
      if (state_->GetGameState("1", branch, true) == want) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // Waits for the install of `branch` to succeed, lets its clean-up second
  // pass on the fake clock, then for the state service to see it installed.
  bool FinishInstall(const std::string& branch) {
    for (int i = 0; i < 600; ++i) {
      {
        std::lock_guard lock(mu_);
        if (std::any_of(successes_.begin(), successes_.end(), [&](const auto& s) { return s.Branch == branch; })) break;
      }
      std::this_thread::sleep_for(50ms);
    }
    clock_.WaitForSleepers(1);
    clock_.Advance(1s);
    return WaitForState(branch, GameStateInstalled);
  }

  std::vector<LaunchRecord> Launches() { return demo_game::ReadLaunchLog(tmp_.Path() + "/launches.jsonl"); }

  TempDir tmp_;
  MemoryCredentialStore creds_;
  Bus bus_;
  game::ConfigStore store_{tmp_.Path() + "/data", creds_, bus_};
  game::GameSettingsStore settings_store_{tmp_.Path() + "/data"};
  RecordingFrontend frontend_;
  FakeClock clock_;
  std::unique_ptr<api::ApiClient> api_;
  std::unique_ptr<GameInstallService> install_;
  std::unique_ptr<GameStartService> start_;
  std::unique_ptr<GameStateService> state_;
  std::mutex mu_;
  std::vector<InstallerSuccessEventPayload> successes_;
  std::vector<installer::InstallOptions> run_options_;  // as each run's installer uses them
  std::vector<pid_t> started_;
};

TEST_F(GameLibraryTest, InstallStartRunAndExit) {
  const std::string path = tmp_.Path() + "/Krelon";
  EXPECT_EQ(state_->GetGameState("1", "main", false), GameStateUnknown) << "not configured yet";
  ASSERT_TRUE(install_->Start("1", game::BranchConfig{"main", "", path, false, true}));
  EXPECT_TRUE(state_->GetGameState("1", "main", true).starts_with("installer_"));
  for (int i = 0; i < 600; ++i) {
    {
      std::lock_guard lock(mu_);
      if (!successes_.empty()) break;
    }
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(state_->GetGameState("1", "main", true), GameStateInstallerInitialized)
      << "ended, but the controller stays about a second";
  {
    std::lock_guard lock(mu_);
    ASSERT_EQ(successes_.size(), 1U);
    EXPECT_EQ(successes_[0].AppId, "1");
    EXPECT_EQ(successes_[0].Branch, "main");
    EXPECT_EQ(successes_[0].InstallPath, path);
  }
  const auto names = frontend_.Names();
  ASSERT_FALSE(names.empty());
  EXPECT_TRUE(std::all_of(names.begin(), names.end(),
                          [](const std::string& n) { return n == "service:installcontroller:1:main:progress"; }));
  EXPECT_NE(frontend_.Events().back().data_json.find("\"State\":\"successful\""), std::string::npos);
  // The clean-up removes the controller about a second after the end.
  clock_.WaitForSleepers(1);
  EXPECT_TRUE(install_->GetInstallerProgress("1", "main").second);
  EXPECT_EQ(install_->GetInstallerProgress("1", "main").first.State, "") << "ended: an empty record";
  clock_.Advance(1s);
  for (int i = 0; i < 100 && install_->GetInstallerProgress("1", "main").second; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(install_->GetInstallerProgress("1", "main").second);
  ASSERT_TRUE(WaitForState("main", GameStateInstalled));

  EXPECT_EQ(GameBranchService(store_).GetExeProductVersion("1", "main").value_or("?"), "1.0.0")
      << "the installed program's own version";
  ASSERT_TRUE(start_->StartGame("1", "main"));
  auto [pid, stored] = start_->GetRunningPID("1", "main");
  ASSERT_TRUE(stored);
  started_.push_back(pid);
  EXPECT_EQ(start_->StartGame("1", "main").error().Message(), "game is already running");
  ASSERT_TRUE(WaitForState("main", GameStateRunning));
  for (int i = 0; i < 100 && Launches().empty(); ++i) std::this_thread::sleep_for(20ms);
  const auto launches = Launches();
  ASSERT_EQ(launches.size(), 1U);
  const auto& args = launches[0].Args;
  ASSERT_EQ(args.size(), 3U);
  EXPECT_EQ(args[0], "-windowed");
  EXPECT_EQ(args[1], "-profile=default");
  EXPECT_EQ(args[2], "-aicst=" + api_->Online.GetClientSessionToken(1)) << "the session token comes last";
  EXPECT_FALSE(api_->Online.GetClientSessionToken(1).empty());

  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  ASSERT_TRUE(WaitForState("main", GameStateInstalled)) << "gone after the game exits and a refresh";
  EXPECT_FALSE(start_->GetRunningPID("1", "main").second) << "the stored id is forgotten";

  // A local manifest cut short marks no install: the next run has to repair it.
  const std::string manifest = installer::getLocalManifestPath(path);
  ASSERT_TRUE(WriteFile(manifest, ReadFile(manifest)->substr(0, 10)));
  EXPECT_TRUE(WaitForState("main", GameStateUninstalled));
}

TEST_F(GameLibraryTest, InstallServiceRefusalsAndReplacements) {
  EXPECT_EQ(install_->Start("1", game::BranchConfig{"", "", "/x"}).error().Message(),
            "invalid branch config, branch name is not set");
  EXPECT_EQ(install_->Start("1", game::BranchConfig{"main", "", ""}).error().Message(),
            "invalid branch config, install path is not set");
  EXPECT_TRUE(store_.Get("1").error().Is(game::ErrGameConfigNotFound)) << "nothing stored";
  EXPECT_EQ(install_->Pause("1", "main").error().Message(), "game install controller is not initialized");

  auto bad = install_->Start("abc", game::BranchConfig{"main", "", tmp_.Path() + "/a"});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Message().starts_with("parsing \"abc\"")) << bad.error().Message();
  EXPECT_TRUE(store_.GetBranchConfig("abc", "main")) << "stored before the id was parsed";

  // Slow chunks keep the installs going while the other calls arrive.
  auto lease = api_->User.GetAppLeaseToken(1);
  ASSERT_TRUE(lease);
  auto pkg = pubapi::Client(pubapi::ClientOptions{.base_address = stack_->ApiBase()})
                 .GetBranchLatestVersionPackage(*lease, "1", "main", "");
  ASSERT_TRUE(pkg);
  for (const auto& [content, chunks] : pkg->Files) {
    for (const auto& chunk : chunks) stack_->InjectFault(chunk.File, devstack::Fault{.latency = 3s});
  }
  const std::string first = tmp_.Path() + "/first";
  ASSERT_TRUE(install_->Start("1", game::BranchConfig{"main", "", first}));
  auto second = install_->Start("1", game::BranchConfig{"main", "", tmp_.Path() + "/second"});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().Message(), "game already has an installer in progress");
  EXPECT_EQ(store_.GetBranchConfig("1", "main")->InstallPath, tmp_.Path() + "/second") << "the record is replaced";

  // Stop, then start again at once: the first controller's clean-up must not remove the new one.
  ASSERT_TRUE(install_->Stop("1", "main"));
  ASSERT_TRUE(install_->Start("1", game::BranchConfig{"main", "", first}));
  clock_.WaitForSleepers(1);  // the first run has ended and its clean-up waits its second
  clock_.Advance(2s);
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(install_->GetInstallerProgress("1", "main").second) << "still there after the old clean-up";
  ASSERT_TRUE(install_->Stop("1", "main"));
  stack_->ClearFaults();
}

TEST_F(GameLibraryTest, SavedGameSettingsShapeTheNextInstall) {
  // The options an installer uses, but for the content address (which runs learn).
  const auto used = [](installer::InstallOptions o) {
    o.CdnAddress.clear();
    return V(o);
  };
  installer::InstallOptions plain;
  plain.Log = true;
  const std::string untouched = used(installer::ApplyThreadSplit(plain, false));
  GameSettingsService settings(settings_store_);
  const auto run_with = [&](const std::string& folder) -> std::optional<installer::InstallOptions> {
    const size_t before = run_options_.size();
    if (!install_->Start("1", game::BranchConfig{"main", "", tmp_.Path() + "/" + folder})) return std::nullopt;
    EXPECT_TRUE(install_->Stop("1", "main"));
    std::lock_guard lock(mu_);
    if (run_options_.size() != before + 1) return std::nullopt;
    return run_options_.back();
  };

  auto first = run_with("first");
  ASSERT_TRUE(first);
  EXPECT_EQ(used(*first), untouched) << "no settings saved yet";

  ASSERT_TRUE(settings.SaveGameSettings(game::GameSettings{8000, 3, 4}));
  EXPECT_EQ(settings.SaveGameSettings(game::GameSettings{8000, 65, 4}).error().Message(),
            "download threads must be at most 64");
  auto limited = run_with("limited");
  ASSERT_TRUE(limited);
  EXPECT_EQ(limited->MaxDownloadSpeedKbps, 8000);
  EXPECT_EQ(limited->DownloadThreads, 3);
  EXPECT_EQ(limited->UnpackerThreads, 4);
  EXPECT_GE(limited->MaxThreads, 7);
  EXPECT_TRUE(limited->Log);
  EXPECT_FALSE(limited->Validate);

  ASSERT_TRUE(settings.SaveGameSettings(game::GameSettings{}));
  auto reset = run_with("reset");
  ASSERT_TRUE(reset);
  EXPECT_EQ(used(*reset), untouched) << "saved defaults are no settings at all";
}

TEST_F(GameLibraryTest, ProfilesLeavingTheFolderAreRefusedAndHandStartedGamesSeen) {
  const std::string path = tmp_.Path() + "/Krelon";
  ASSERT_TRUE(install_->Start("1", game::BranchConfig{"main", "", path}));
  ASSERT_TRUE(FinishInstall("main"));

  // A start configuration whose profile climbs out of the folder, and one through a link.
  ASSERT_TRUE(WriteFile(tmp_.Path() + "/evil", "#!/bin/sh\n", 0755));
  ASSERT_EQ(::symlink((tmp_.Path() + "/evil").c_str(), (path + "/bin/link").c_str()), 0);
  const std::string original = *ReadFile(path + "/orvanta-launcher.json");
  for (const char* exec : {"../evil", "bin/link"}) {
    ASSERT_TRUE(WriteFile(path + "/orvanta-launcher.json",
                          fmt::format(R"({{"startProfiles":[{{"label":"x","startExec":"{}"}}]}})", exec)));
    auto s = start_->StartGame("1", "main");
    ASSERT_FALSE(s) << exec;
    EXPECT_EQ(s.error().Message(), "path escapes base directory") << exec;
    EXPECT_FALSE(start_->GetRunningPID("1", "main").second);
  }
  ASSERT_TRUE(WriteFile(path + "/orvanta-launcher.json", original));
  EXPECT_EQ(start_->StartGameWithOptions("1", "main", StartGameOptions{"bin/../../evil", {}}).error().Message(),
            "path escapes base directory");

  // Started by hand from the install folder: still "running".
  ::chmod((path + "/bin/krelon").c_str(), 0755);
  auto pid = SpawnDetached(path + "/bin/krelon", {"-by-hand"}, path);
  ASSERT_TRUE(pid);
  started_.push_back(*pid);
  ASSERT_TRUE(WaitForState("main", GameStateRunning));
  ::kill(*pid, SIGTERM);
  ASSERT_TRUE(WaitForState("main", GameStateInstalled));
}

TEST_F(GameLibraryTest, TwoQuickStartsLaunchOneProcess) {
  const std::string path = tmp_.Path() + "/Krelon";
  ASSERT_TRUE(install_->Start("1", game::BranchConfig{"main", "", path}));
  ASSERT_TRUE(FinishInstall("main"));
  std::atomic<int> ok{0}, refused{0};
  std::vector<std::jthread> starters;
  for (int i = 0; i < 4; ++i) {
    starters.emplace_back([&] {
      auto s = start_->StartGame("1", "main");
      (s ? ok : refused)++;
    });
  }
  starters.clear();
  EXPECT_EQ(ok.load(), 1);
  EXPECT_EQ(refused.load(), 3);
  started_.push_back(start_->GetRunningPID("1", "main").first);
  for (int i = 0; i < 100 && Launches().empty(); ++i) std::this_thread::sleep_for(20ms);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(Launches().size(), 1U);
}

TEST_F(GameLibraryTest, AnInstallFolderReachedThroughALinkStartsAndRuns) {
  // ~/Games on a second disk: the folder the player chose is a link.
  ASSERT_TRUE(MkdirAll(tmp_.Path() + "/second-disk", 0755));
  ASSERT_EQ(::symlink((tmp_.Path() + "/second-disk").c_str(), (tmp_.Path() + "/Games").c_str()), 0);
  const std::string path = tmp_.Path() + "/Games/Krelon";
  ASSERT_TRUE(install_->Start("1", game::BranchConfig{"main", "", path}));
  ASSERT_TRUE(FinishInstall("main"));
  ASSERT_TRUE(start_->StartGame("1", "main"));
  auto [pid, stored] = start_->GetRunningPID("1", "main");
  ASSERT_TRUE(stored);
  started_.push_back(pid);
  ASSERT_TRUE(WaitForState("main", GameStateRunning));
  ::kill(pid, SIGTERM);
  ASSERT_TRUE(WaitForState("main", GameStateInstalled));
}

TEST_F(GameLibraryTest, InstallStartsAndAnotherBranchsSuccessNeverDeadlock) {
  // The launcher's install-success handler reads the store while the bus is
  // held; an install start stores its branch and announces it on the bus.
  handlers::InstallerSuccessDeps deps;
  deps.get_branch_config = [this](const std::string& app, const std::string& branch) {
    return store_.GetBranchConfig(app, branch);
  };
  bus_.Subscribe(events::InstallerSuccess,
                 [&deps](const InstallerSuccessEventPayload& p) { handlers::handleInstallerSuccess(p, deps); });
  ASSERT_TRUE(store_.SetBranchConfig("1", game::BranchConfig{"beta", "", tmp_.Path() + "/beta"}));

  std::atomic<bool> starts_done{false};
  std::atomic<int> started{0};
  std::jthread starts([&] {
    for (int i = 0; i < 40; ++i) {
      if (install_->Start("1", game::BranchConfig{"main", "", tmp_.Path() + "/main"})) {
        ++started;
        (void)install_->Stop("1", "main");
      }
    }
    starts_done = true;
  });
  std::jthread successes([&] {
    while (!starts_done) bus_.Publish(events::InstallerSuccess, InstallerSuccessEventPayload{"1", "beta", ""});
  });
  for (int i = 0; i < 1200 && !starts_done; ++i) std::this_thread::sleep_for(50ms);
  if (!starts_done) {
    ADD_FAILURE() << "the store and the bus wait for each other";
    std::fflush(nullptr);
    std::_Exit(1);  // the two threads can never be joined
  }
  EXPECT_EQ(started.load(), 40);
}

}  // namespace
}  // namespace orv
