// The game library against the devstack with the real demo game: configure,
// install, start, watch the state, and the refusals around them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <future>
#include <optional>
#include <thread>

#include "app/handlers/handlers.h"
#include "app/handlers/notifications.h"
#include "base/digest.h"
#include "base/fs.h"
#include "base/strings.h"
#include "devstack/demo_content.h"
#include "devstack/demo_game/launch_record.h"
#include "devstack/devstack.h"
#include "devstack/seed.h"
#include "installer/folder_lock.h"
#include "platform/system/process.h"
#include "services/bus_events.h"
#include "services/game_install/downloads_while_playing.h"
#include "services/game_library/game_library_service.h"
#include "services/game_settings/game_settings_service.h"
#include "services/game_state/game_state_service.h"
#include "steam/shortcuts.h"
#include "test_util/devstack_suite.h"
#include "test_util/env.h"
#include "test_util/fake_clock.h"
#include "test_util/memory_credential_store.h"
#include "test_util/other_volume.h"
#include "test_util/process.h"
#include "test_util/recording_frontend.h"
#include "test_util/temp_dir.h"
#include "test_util/wine.h"
#include "zpk/dechunk.h"

namespace orv {
namespace {

using namespace std::chrono_literals;

using demo_game::LaunchRecord;

class GameLibraryTest : public DevstackSuite {
 protected:
  void SetUp() override {
    DevstackSuite::SetUp();
    SetEnv("ORVANTA_DEMO_GAME_LOG", tmp_.Path() + "/launches.jsonl");
    auto api = api::NewApiClient(stack_->ApiBase());
    ASSERT_TRUE(api);
    api_ = std::move(*api);
    const auto player = stack_->DemoPlayer();
    ASSERT_TRUE(api_->Client.Login(player.email, player.password, true));
    on_success_ = bus_.Subscribe(events::InstallerSuccess, [this](const InstallerSuccessEventPayload& p) {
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
      env.dechunk = dechunk_;
      env.first_backoff = first_backoff_;
      return env;
    };
    o.settings = [this] { return settings_store_.Get(); };
    o.while_playing = [this] { return watcher_ ? watcher_->Now() : WhilePlaying{}; };
    install_ = std::make_unique<GameInstallService>(*api_, o);
    start_ = std::make_unique<GameStartService>(*api_, store_);
    state_ = std::make_unique<GameStateService>(*install_, *start_, store_);
    steam_deps_ = handlers::InstallerSuccessDeps{
        .get_branch_config = [this](const std::string& app,
                                    const std::string& branch) { return store_.GetBranchConfig(app, branch); },
        .steam_dirs = {tmp_.Path() + "/Steam"},
        .launcher_path = "/opt/orvanta/orvanta-launcher",
        .clock = &clock_,
    };
    library_ = std::make_unique<GameLibraryService>(
        *install_, *state_, store_,
        GameLibraryService::Options{.frontend = &frontend_, .steam = handlers::LibrarySteamHooks(steam_deps_)});
  }

  void TearDown() override {
    for (ProcessId pid : started_) KillProcessId(pid);
    watcher_.reset();
    library_.reset();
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
  // `nth` counts the successful installs of the branch in this test.
  bool FinishInstall(const std::string& branch, size_t nth = 1) {
    for (int i = 0; i < 600; ++i) {
      {
        std::lock_guard lock(mu_);
        if (static_cast<size_t>(std::count_if(successes_.begin(), successes_.end(),
                                              [&](const auto& s) { return s.Branch == branch; })) >= nth) {
          break;
        }
      }
      std::this_thread::sleep_for(50ms);
    }
    clock_.WaitForSleepers(1);
    clock_.Advance(1s);
    // The sleeper seen may have been another run's clean-up (a stopped run
    // ends later than its successor's start) and this run's not yet asleep:
    // time keeps passing until the state service sees the install.
    for (int i = 0; i < 600; ++i) {
      if (state_->GetGameState("1", branch, true) == GameStateInstalled) return true;
      if (i % 4 == 3) clock_.Advance(1s);
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // Installs "main" into `path` and waits until it is installed.
  void Install(const std::string& path, bool steam = false, size_t nth = 1) {
    ASSERT_TRUE(install_->Start("1", game::BranchConfig{"main", "", path, steam, true}));
    ASSERT_TRUE(FinishInstall("main", nth));
  }

  // Every file under `dir` (links not followed) with its content digest and
  // mode; but the folder lock, whose note changes with each holder.
  static std::map<std::string, std::string> Snapshot(const std::string& dir, const std::string& rel = "") {
    std::map<std::string, std::string> out;
    for (const DirEntry& e : ReadDir(rel.empty() ? dir : dir + "/" + rel).value_or(std::vector<DirEntry>{})) {
      const std::string child = rel.empty() ? e.name : rel + "/" + e.name;
      if (dir + "/" + child == installer::getFolderLockPath(dir)) continue;
      auto st = Lstat(dir + "/" + child);
      if (st && st->is_dir) {
        out[child + "/"] = fmt::format("{:o}", st->mode);
        out.merge(Snapshot(dir, child));
      } else if (st) {
        out[child] = fmt::format("{:o} {}", st->mode, Sha1FileHex(dir + "/" + child).value_or("link"));
      }
    }
    return out;
  }

  // Starts the game through the start service and waits until it runs.
  ProcessId Play() {
    EXPECT_TRUE(start_->StartGame("1", "main"));
    auto [pid, stored] = start_->GetRunningPID("1", "main");
    EXPECT_TRUE(stored);
    started_.push_back(pid);
    EXPECT_TRUE(WaitForState("main", GameStateRunning));
    return pid;
  }

  std::string SteamConfig() { return tmp_.Path() + "/Steam/userdata/42/config"; }
  // Every chunk of main's live version answers after `latency`, so installs
  // stay under way while a test acts; clearing the faults lets them finish.
  void SlowDownMain(std::chrono::milliseconds latency) {
    auto lease = api_->User.GetAppLeaseToken(1);
    ASSERT_TRUE(lease);
    auto pkg = pubapi::Client(pubapi::ClientOptions{.base_address = stack_->ApiBase()})
                   .GetBranchLatestVersionPackage(*lease, "1", "main", "");
    ASSERT_TRUE(pkg);
    main_chunks_.clear();
    for (const auto& [content, chunks] : pkg->Files) {
      for (const auto& chunk : chunks) {
        stack_->InjectFault(chunk.File, devstack::Fault{.latency = latency});
        main_chunks_.push_back(chunk.File);
      }
    }
  }
  // Chunk requests of main's live version so far (after SlowDownMain).
  int MainChunkRequests() {
    int n = 0;
    for (const auto& chunk : main_chunks_) n += stack_->RequestCount(chunk);
    return n;
  }
  // A new GameLibraryService, as the next start of the launcher makes it.
  void RestartLibrary() {
    library_.reset();
    library_ = std::make_unique<GameLibraryService>(
        *install_, *state_, store_,
        GameLibraryService::Options{.frontend = &frontend_, .steam = handlers::LibrarySteamHooks(steam_deps_)});
  }

  void MakeSteamTree() {
    ASSERT_TRUE(MkdirAll(SteamConfig(), 0755));
    ASSERT_TRUE(WriteFile(tmp_.Path() + "/Steam/" + std::string(steam::kSteamClientFile), "#!/bin/sh\n"));
  }
  // "AppName=icon" of every shortcut of the Steam user.
  std::vector<std::string> SteamEntries() {
    std::vector<std::string> out;
    auto root = steam::vdf::ReadFile(SteamConfig() + "/shortcuts.vdf");
    if (!root) return {"unreadable"};
    for (const auto& e : root->Object) {
      std::string name, icon;
      for (const auto& f : e.Object) {
        if (f.Key == "AppName") name = f.String;
        if (f.Key == "icon") icon = f.String;
      }
      out.push_back(name + "=" + icon);
    }
    return out;
  }

  // Runs library_move_child with `args` until it has printed `note` (or
  // ended), then kills it there, as a crash would: what it printed.
  ProcessRun MoveUntilKilled(const std::vector<std::string>& args, const std::string& note) {
    const std::string capture = tmp_.Path() + "/mover";
    EXPECT_TRUE(MkdirAll(capture, 0755));
    std::vector<std::string> argv{MOVE_CHILD_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess mover = StartProcess(capture, argv);
    EXPECT_TRUE(mover) << "the mover did not start";
    for (int i = 0; i < 1200 && mover && !mover.Poll(); ++i) {
      if (ReadFile(capture + "/.stdout").value_or("").find(note) != std::string::npos) break;
      std::this_thread::sleep_for(50ms);
    }
    mover.Kill();
    return WaitProcess(mover, capture);
  }

  // Makes a link; false where the system made none although it said so
  // (Wine), a failure anywhere else.
  static bool Link(const std::string& target, const std::string& path) {
    const bool linked = MakeSymlink(target, path).has_value() && Lstat(path).has_value();
    if (!linked && RunsUnderWine()) return false;
    EXPECT_TRUE(linked) << "no link at " << path;
    return true;
  }

  std::vector<LaunchRecord> Launches() { return demo_game::ReadLaunchLog(tmp_.Path() + "/launches.jsonl"); }

  TempDir tmp_;
  MemoryCredentialStore creds_;
  Bus bus_;
  Subscription on_success_;
  game::ConfigStore store_{tmp_.Path() + "/data", creds_, bus_};
  game::GameSettingsStore settings_store_{tmp_.Path() + "/data"};
  RecordingFrontend frontend_;
  FakeClock clock_;
  std::unique_ptr<api::ApiClient> api_;
  std::unique_ptr<GameInstallService> install_;
  std::unique_ptr<GameStartService> start_;
  std::unique_ptr<GameStateService> state_;
  handlers::InstallerSuccessDeps steam_deps_;
  std::unique_ptr<GameLibraryService> library_;
  FakeClock watch_clock_;                           // the watcher's polls
  std::unique_ptr<DownloadsWhilePlaying> watcher_;  // made by the tests of playing while installing
  std::mutex mu_;
  std::vector<InstallerSuccessEventPayload> successes_;
  std::vector<installer::InstallOptions> run_options_;  // as each run's installer uses them
  packer::DechunkFn dechunk_;                           // set before a test's first Start
  std::vector<ProcessId> started_;
  std::vector<std::string> main_chunks_;
  Duration first_backoff_ = std::chrono::seconds(4);  // of the runs started after it is set
};

// The launcher's notifications of this test's runs, from its bus and store.
struct NotificationWatch {
  NotificationWatch(Bus& bus, game::ConfigStore& store)
      : notes({.show =
                   [this](const Notification& n) {
                     std::lock_guard lock(mu);
                     shown.push_back(n.Title + " | " + n.Body);
                   },
               .enabled = [] { return true; },
               .out_of_sight = [] { return true; },
               .game_name =
                   [&store](const std::string& app_id, const std::string& path) {
                     return handlers::GameNameFromRecords(store, app_id, path);
                   }}) {
    ok = bus.Subscribe(events::InstallerSuccess,
                       [this](const InstallerSuccessEventPayload& e) { notes.OnInstallerSuccess(e); });
    failed = bus.Subscribe(events::InstallerFailed,
                           [this](const InstallerFailedEventPayload& e) { notes.OnInstallerFailed(e); });
  }
  std::vector<std::string> Shown() {
    std::lock_guard lock(mu);
    return shown;
  }
  // Waits up to 30 s for the nth notification.
  bool WaitFor(size_t n) {
    for (int i = 0; i < 600 && Shown().size() < n; ++i) std::this_thread::sleep_for(50ms);
    return Shown().size() >= n;
  }

  std::mutex mu;
  std::vector<std::string> shown;
  handlers::DesktopNotifications notes;
  Subscription ok, failed;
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

  KillProcessId(pid);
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
  ASSERT_NO_FATAL_FAILURE(SlowDownMain(3s));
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
  std::vector<std::string> execs = {"../evil"};
  if (Link(tmp_.Path() + "/evil", path + "/bin/link")) execs.push_back("bin/link");
  const std::string original = *ReadFile(path + "/orvanta-launcher.json");
  for (const std::string& exec : execs) {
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
  const std::string program = path + "/" + devstack::kDemoGameExec;
  ASSERT_TRUE(SetMode(program, 0755));
  auto pid = SpawnDetached(program, {"-by-hand"}, path);
  ASSERT_TRUE(pid);
  started_.push_back(*pid);
  ASSERT_TRUE(WaitForState("main", GameStateRunning));
  KillProcessId(*pid);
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
  if (!Link(tmp_.Path() + "/second-disk", tmp_.Path() + "/Games")) {
    GTEST_SKIP() << "Wine reports success for links it does not make";
  }
  const std::string path = tmp_.Path() + "/Games/Krelon";
  ASSERT_TRUE(install_->Start("1", game::BranchConfig{"main", "", path}));
  ASSERT_TRUE(FinishInstall("main"));
  ASSERT_TRUE(start_->StartGame("1", "main"));
  auto [pid, stored] = start_->GetRunningPID("1", "main");
  ASSERT_TRUE(stored);
  started_.push_back(pid);
  ASSERT_TRUE(WaitForState("main", GameStateRunning));
  KillProcessId(pid);
  ASSERT_TRUE(WaitForState("main", GameStateInstalled));
}

TEST_F(GameLibraryTest, InstallStartsAndAnotherBranchsSuccessNeverDeadlock) {
  // The launcher's install-success handler reads the store while the bus is
  // held; an install start stores its branch and announces it on the bus.
  handlers::InstallerSuccessDeps deps;
  deps.get_branch_config = [this](const std::string& app, const std::string& branch) {
    return store_.GetBranchConfig(app, branch);
  };
  const Subscription handler = bus_.Subscribe(events::InstallerSuccess, [&deps](const InstallerSuccessEventPayload& p) {
    handlers::handleInstallerSuccess(p, deps);
  });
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
    while (!starts_done) {
      bus_.Publish(events::InstallerSuccess, InstallerSuccessEventPayload{"1", "beta", ""});
      // An unfair lock (Windows') would otherwise go to this loop again and
      // again and starve the starts: slow, not the deadlock looked for.
      std::this_thread::yield();
    }
  });
  for (int i = 0; i < 1200 && !starts_done; ++i) std::this_thread::sleep_for(50ms);
  if (!starts_done) {
    ADD_FAILURE() << "the store and the bus wait for each other";
    std::fflush(nullptr);
    std::_Exit(1);  // the two threads can never be joined
  }
  EXPECT_EQ(started.load(), 40);
}

TEST_F(GameLibraryTest, UninstallKeepsThePlayersFilesAndTakesTheSteamShortcut) {
  MakeSteamTree();
  const std::string path = tmp_.Path() + "/Krelon";
  Install(path, true);
  handlers::handleInstallerSuccess({"1", "main", path}, steam_deps_);
  ASSERT_EQ(SteamEntries(), (std::vector<std::string>{"Krelon=" + path + "/images/appicon.png"}));
  ASSERT_TRUE(MkdirAll(path + "/saves", 0755));
  ASSERT_TRUE(WriteFile(path + "/saves/slot1.sav", "progress"));
  ASSERT_TRUE(WriteFile(path + "/bin/user.cfg", "fov=90"));
  ASSERT_TRUE(MkdirAll(path + "/screenshots", 0755));
  const auto manifest = installer::GetLocalManifest(path);
  ASSERT_TRUE(manifest);
  ASSERT_GT(manifest->Files.size(), 2U);

  auto info = library_->GetUninstallInfo("1", "main");
  ASSERT_TRUE(info) << info.error().Message();
  EXPECT_EQ(info->InstallPath, path);
  EXPECT_EQ(info->UnlistedFiles, 2);
  EXPECT_EQ(info->ListedFiles, static_cast<int32_t>(manifest->Files.size()));

  const ProcessId pid = Play();
  const auto before = Snapshot(path);  // the start marks the game's program executable
  auto refused = library_->Uninstall("1", "main", false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "the game is running");
  EXPECT_EQ(Snapshot(path), before) << "nothing touched while the game runs";
  KillProcessId(pid);
  ASSERT_TRUE(WaitForState("main", GameStateInstalled));

  ASSERT_TRUE(library_->Uninstall("1", "main", false));
  EXPECT_EQ(Snapshot(path), (std::map<std::string, std::string>{
                                {"bin/", before.at("bin/")},
                                {"bin/user.cfg", before.at("bin/user.cfg")},
                                {"saves/", before.at("saves/")},
                                {"screenshots/", before.at("screenshots/")},
                                {"saves/slot1.sav", before.at("saves/slot1.sav")},
                            }))
      << "only the player's files, the folders holding them and the player's own empty folder stay";
  EXPECT_EQ(SteamEntries(), std::vector<std::string>{});
  EXPECT_TRUE(store_.GetBranchConfig("1", "main").error().Is(game::ErrGameConfigNotFound)) << "forgotten";
  EXPECT_EQ(state_->GetGameState("1", "main", false), GameStateUnknown);

  // Installed again over the kept files, then removed with them: nothing is left.
  Install(path, false, 2);
  ASSERT_TRUE(library_->Uninstall("1", "main", true));
  EXPECT_FALSE(*Exists(path));
}

TEST_F(GameLibraryTest, MoveAndUninstallWaitForARunningInstall) {
  const std::string path = tmp_.Path() + "/Krelon";
  Install(path);
  ASSERT_NO_FATAL_FAILURE(SlowDownMain(3s));
  ASSERT_TRUE(WriteFile(path + "/" + devstack::kDemoGameExec, "damaged"));  // the validation run has something to fetch
  ASSERT_TRUE(install_->Start("1", game::BranchConfig{"main", "", path}));
  EXPECT_EQ(library_->Uninstall("1", "main", true).error().Message(), "an install of the game is in progress");
  EXPECT_EQ(library_->MoveInstall("1", "main", tmp_.Path() + "/elsewhere").error().Message(),
            "an install of the game is in progress");
  EXPECT_FALSE(*Exists(tmp_.Path() + "/elsewhere"));
  ASSERT_TRUE(install_->Stop("1", "main"));
  stack_->ClearFaults();
}

TEST_F(GameLibraryTest, MoveWithinAndAcrossFileSystems) {
  OtherVolume other;
  MakeSteamTree();
  const std::string path = tmp_.Path() + "/Krelon";
  Install(path, true);
  handlers::handleInstallerSuccess({"1", "main", path}, steam_deps_);
  ASSERT_TRUE(WriteFile(path + "/saves.dat", "kept"));

  struct Case {
    std::string to;
    bool other_fs;
  };
  std::vector<Case> cases = {{tmp_.Path() + "/Games/Krelon", false}};
  if (other.Found()) cases.push_back({other.Path() + "/Krelon", true});
  std::string from = path;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    const size_t events_before = frontend_.Events().size();
    const auto tree = Snapshot(from);
    ASSERT_TRUE(library_->MoveInstall("1", "main", c.to));
    EXPECT_FALSE(*Exists(from)) << "the old copy is gone";
    EXPECT_EQ(Snapshot(c.to), tree) << "the same files, contents and modes";
    EXPECT_EQ(store_.GetBranchConfig("1", "main")->InstallPath, c.to);
    EXPECT_EQ(SteamEntries(), (std::vector<std::string>{"Krelon=" + c.to + "/images/appicon.png"}))
        << "the shortcut follows";
    const auto events = frontend_.Events();
    ASSERT_GT(events.size(), events_before);
    EXPECT_EQ(events.back().name, "service:gamelibrary:1:main:move");
    EXPECT_NE(events.back().data_json.find(R"("State":"done")"), std::string::npos);
    if (c.other_fs) {
      EXPECT_TRUE(std::any_of(events.begin() + static_cast<ptrdiff_t>(events_before), events.end(), [](const auto& e) {
        return e.data_json.find(R"("State":"verifying")") != std::string::npos;
      })) << "copied, then verified";
    }
    EXPECT_TRUE(WaitForState("main", GameStateInstalled));
    const size_t launches = Launches().size();
    const ProcessId pid = Play();
    for (int i = 0; i < 100 && Launches().size() == launches; ++i) std::this_thread::sleep_for(20ms);
    ASSERT_EQ(Launches().size(), launches + 1);
    EXPECT_TRUE(IsProcessRunningByPID(pid)->exec.starts_with(c.to)) << "the game starts from the new place";
    EXPECT_EQ(library_->MoveInstall("1", "main", tmp_.Path() + "/x").error().Message(), "the game is running");
    KillProcessId(pid);
    ASSERT_TRUE(WaitForState("main", GameStateInstalled));
    from = c.to;
  }

  ASSERT_TRUE(MkdirAll(tmp_.Path() + "/full", 0755));
  ASSERT_TRUE(WriteFile(tmp_.Path() + "/full/x", ""));
  EXPECT_EQ(library_->MoveInstall("1", "main", tmp_.Path() + "/full").error().Message(), "the new folder is not empty");
  EXPECT_EQ(library_->MoveInstall("1", "main", from + "/sub").error().Message(),
            "the new folder is inside the install folder");
  if (!other.Found()) GTEST_SKIP() << "moved within one file system only: " << other.Why();
}

// A move to another file system killed half-way through its copy: the old
// install stays complete, recorded and playable.
TEST_F(GameLibraryTest, MoveKilledHalfWayLeavesTheOldInstall) {
  OtherVolume other;
  if (!other.Found()) GTEST_SKIP() << other.Why();
  const std::string path = tmp_.Path() + "/Krelon";
  Install(path);
  const auto tree = Snapshot(path);

  // Only file work happens in the mover; it stops for good after the second file.
  const ProcessRun killed = MoveUntilKilled({"--copy", path, other.Path() + "/Krelon"}, "half-way");
  ASSERT_EQ(killed.out, "half-way") << "the copy reached half-way: " << killed.err;
  ASSERT_TRUE(*Exists(other.Path() + "/Krelon")) << "the copy had begun";

  EXPECT_EQ(Snapshot(path), tree);
  EXPECT_EQ(store_.GetBranchConfig("1", "main")->InstallPath, path);
  EXPECT_FALSE(installer::CheckForUpdate(pubapi::Client(pubapi::ClientOptions{.base_address = stack_->ApiBase()}),
                                         *api_->User.GetAppLeaseToken(1), "1", "main", "", path)
                   .value_or(true))
      << "the installer still sees the latest version in place";
  KillProcessId(Play());
  ASSERT_TRUE(WaitForState("main", GameStateInstalled));
  // The leftover half copy is refused as a target until it is cleared.
  EXPECT_EQ(library_->MoveInstall("1", "main", other.Path() + "/Krelon").error().Message(),
            "the new folder is not empty");
}

// A move killed between renaming the folder and recording the new place:
// the next start points the branch at its install, which plays from there.
TEST_F(GameLibraryTest, AMoveKilledBetweenTheRenameAndTheRecordIsFinishedAtTheNextStart) {
  MakeSteamTree();
  const std::string path = tmp_.Path() + "/Krelon";
  Install(path, true);
  handlers::handleInstallerSuccess({"1", "main", path}, steam_deps_);
  const auto tree = Snapshot(path);
  const std::string to = tmp_.Path() + "/Games/Krelon";

  const ProcessRun killed = MoveUntilKilled({tmp_.Path() + "/data", "1", "main", to}, "renamed");
  ASSERT_EQ(killed.out, "renamed") << killed.err;
  ASSERT_FALSE(*Exists(path)) << "the folder was renamed";
  ASSERT_EQ(store_.GetBranchConfig("1", "main")->InstallPath, path) << "and the process killed before the record";

  RestartLibrary();
  EXPECT_EQ(store_.GetBranchConfig("1", "main")->InstallPath, to);
  EXPECT_EQ(Snapshot(to), tree);
  EXPECT_EQ(SteamEntries(), (std::vector<std::string>{"Krelon=" + to + "/images/appicon.png"}))
      << "the shortcut follows";
  ASSERT_TRUE(WaitForState("main", GameStateInstalled));
  const ProcessId pid = Play();
  EXPECT_TRUE(IsProcessRunningByPID(pid)->exec.starts_with(to)) << "the game starts from the new place";
  KillProcessId(pid);
  ASSERT_TRUE(WaitForState("main", GameStateInstalled));
  // Finished once: a later start finds nothing left to do.
  ASSERT_TRUE(library_->MoveInstall("1", "main", path));
  RestartLibrary();
  EXPECT_EQ(store_.GetBranchConfig("1", "main")->InstallPath, path);
}

#if defined(ORV_INSTALL_BINARY) && defined(ORV_LAUNCHER_BINARY)
// orvanta-install and the launcher's --uninstall-game as the other programs:
// one writer per install folder, whatever process it is in.
class OtherProgramsTest : public GameLibraryTest {
 protected:
  void SetUp() override {
    GameLibraryTest::SetUp();
    auto lease = api_->User.GetAppLeaseToken(1);
    ASSERT_TRUE(lease);
    lease_ = *lease;
  }
  std::vector<std::string> InstallArgs(const std::string& path) const {
    return {ORV_INSTALL_BINARY, "--api", stack_->ApiBase(), "--app", "1", "--branch", "main",
            "--path",           path,    "--lease-token",   lease_};
  }
  // The launcher with a home (and on Windows an %APPDATA%) of its own; its
  // standard output, and its status (-1: killed after a minute).
  ProcessRun RunLauncher(const std::vector<std::string>& args) {
    const std::string home = Home();
    EXPECT_TRUE(MkdirAll(home + "/run", 0700));
    std::vector<std::string> argv{ORV_LAUNCHER_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    PipedChild launcher = StartPiped(argv, {"HOME=" + home, "PATH=/usr/bin:/bin", "XDG_RUNTIME_DIR=" + home + "/run",
                                            "XDG_CONFIG_HOME=" + home + "/config", "XDG_DATA_HOME=" + home + "/data",
                                            "XDG_CACHE_HOME=" + home + "/cache", "APPDATA=" + home + "/config"});
    ProcessRun r;
    if (!launcher.process) {
      ADD_FAILURE() << "the launcher did not start";
      return r;
    }
    (void)launcher.to_child.Close();  // nothing to read: its input ends at once
    // Read while it runs, so a full pipe never holds it up.
    std::jthread reader([&] {
      std::array<uint8_t, 4096> buf{};
      for (;;) {
        auto n = ReadSome(launcher.from_child.Get(), buf, "the launcher's output");
        if (!n || *n == 0) break;
        r.out.append(reinterpret_cast<const char*>(buf.data()), *n);
      }
    });
    for (int i = 0; i < 1200 && !launcher.process.Poll(); ++i) std::this_thread::sleep_for(50ms);
    if (!launcher.process.Poll()) launcher.process.Kill();
    r.code = launcher.process.Wait();
    reader.join();  // the output ends with the process
    return r;
  }
  std::string Home() const { return tmp_.Path() + "/home"; }

  std::string lease_;
};

TEST_F(OtherProgramsTest, AnInstallInAnotherProgramIsNeverUninstalledUnderIt) {
  const std::string path = tmp_.Path() + "/Krelon";
  // The branch as the launcher's own store knows it.
  game::ConfigStore launcher_store(Home() + "/config/Orvanta Industries/Orvanta Launcher", creds_, bus_);
  ASSERT_TRUE(launcher_store.SetBranchConfig("1", game::BranchConfig{"main", "", path}));
  ASSERT_NO_FATAL_FAILURE(SlowDownMain(2s));
  const std::string capture = tmp_.Path() + "/installer";
  ASSERT_TRUE(MkdirAll(capture, 0755));
  ChildProcess installer = StartProcess(capture, InstallArgs(path));
  ASSERT_TRUE(installer);
  for (int i = 0; i < 600 && MainChunkRequests() == 0; ++i) std::this_thread::sleep_for(20ms);
  ASSERT_GT(MainChunkRequests(), 0) << "the install is downloading";

  const ProcessRun refused = RunLauncher({"--uninstall-game", "1", "main"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_NE(
      refused.out.find(fmt::format(
          "uninstalling 1 main failed: the game is being installed by another program (process {})", installer.Pid())),
      std::string::npos)
      << refused.out;
  EXPECT_TRUE(*Exists(path + "/orvanta/downloads")) << "nothing removed under the install";
  EXPECT_TRUE(launcher_store.GetBranchConfig("1", "main")) << "the branch is still known";

  stack_->ClearFaults();
  const ProcessRun installed = WaitProcess(installer, capture);
  EXPECT_EQ(installed.code, 0) << installed.err;
  EXPECT_TRUE(installer::GetLocalManifest(path)) << "the install completed";
  // Ended, the install leaves the folder free.
  const ProcessRun uninstalled = RunLauncher({"--uninstall-game", "1", "main"});
  EXPECT_EQ(uninstalled.code, 0) << uninstalled.out;
  EXPECT_FALSE(*Exists(path + "/orvanta"));
}

TEST_F(OtherProgramsTest, AMoveUnderWayRefusesAnotherProgramsInstall) {
  OtherVolume other;
  if (!other.Found()) GTEST_SKIP() << other.Why();
  const std::string path = tmp_.Path() + "/Krelon";
  Install(path);
  const auto tree = Snapshot(path);

  // The copy to the other file system stops after its first file while
  // orvanta-install tries the folder.
  struct InstallDuringCopy final : Frontend {
    std::function<void()> run;
    void EmitRaw(std::string_view /*event*/, std::string data) override {
      if (run && data.find(R"("State":"copying")") != std::string::npos &&
          data.find(R"("FilesDone":1,)") != std::string::npos) {
        std::exchange(run, nullptr)();
      }
    }
    std::optional<std::string> ClipboardText() override { return std::nullopt; }
  } frontend;
  const std::string capture = tmp_.Path() + "/installer";
  ASSERT_TRUE(MkdirAll(capture, 0755));
  std::optional<ProcessRun> during;
  frontend.run = [&] { during = RunProcess(capture, InstallArgs(path)); };
  library_.reset();
  GameLibraryService library(*install_, *state_, store_, GameLibraryService::Options{.frontend = &frontend});

  ASSERT_TRUE(library.MoveInstall("1", "main", other.Path() + "/Krelon"));
  ASSERT_TRUE(during) << "the copy went past its first file";
  EXPECT_EQ(during->code, 1);
  EXPECT_NE(during->err.find(fmt::format("the game is being moved by another program (process {})", ::getpid())),
            std::string::npos)
      << during->err;
  EXPECT_FALSE(*Exists(path));
  EXPECT_EQ(Snapshot(other.Path() + "/Krelon"), tree) << "the install arrived as it was";
}
#endif

// Last in the suite: it publishes new versions of "main" (and puts the
// first content back afterwards).
TEST_F(GameLibraryTest, BackgroundUpdatesInstallNewVersionsButWaitForTheGame) {
  const std::string path = tmp_.Path() + "/Krelon";
  Install(path);
  NotificationWatch watch(bus_, store_);
  FakeClock updates_clock;
  BackgroundUpdater updater(*install_, *state_, *library_, store_,
                            {.clock = &updates_clock,
                             .starting = [&watch](const std::string& app_id, const std::string& branch, bool starting) {
                               watch.notes.BackgroundUpdateStarting(app_id, branch, starting);
                             }});
  const auto installed_version = [&] {
    auto m = installer::GetLocalManifest(path);
    return m ? m->Version : std::string("none");
  };
  const std::string first = installed_version();
  updater.Start();
  updates_clock.WaitForSleepCalls(1);  // the check at start found nothing
  EXPECT_EQ(installed_version(), first);
  // With nothing waiting for a game the updater sleeps until the next round.
  EXPECT_EQ(updates_clock.SleepLog().back(), 30min);
  size_t calls = 1;
  const auto tick = [&](Duration d) {
    updates_clock.Advance(d);
    updates_clock.WaitForSleepCalls(++calls);
  };

  // A new version while the game runs: the update waits for the game to exit.
  auto v2 = stack_->PublishVersion({.source_dir = stack_->DemoGameTree(2), .version_label = "bg2", .branch = "main"});
  ASSERT_TRUE(v2) << v2.error().Message();
  const ProcessId pid = Play();
  tick(30min);
  EXPECT_EQ(updates_clock.SleepLog().back(), 10s) << "a waiting update is tried again every tick";
  tick(10s);
  EXPECT_EQ(state_->GetGameState("1", "main", true), GameStateRunning) << "no install while the game runs";
  EXPECT_EQ(installed_version(), first);
  KillProcessId(pid);
  ASSERT_TRUE(WaitForState("main", GameStateInstalled));
  tick(10s);
  EXPECT_EQ(updates_clock.SleepLog().back(), 30min - 20s) << "the round's own half hour, counted from its start";
  ASSERT_TRUE(FinishInstall("main", 2));
  const std::string second = installed_version();
  EXPECT_NE(second, first);

  // A branch without the flag is left alone.
  ASSERT_TRUE(store_.SetBranchConfig("1", game::BranchConfig{"main", "", path, false, false}));
  ASSERT_TRUE(
      stack_->PublishVersion({.source_dir = stack_->DemoGameTree(1), .version_label = "bg1", .branch = "main"}));
  tick(30min);
  EXPECT_FALSE(install_->GetInstallerProgress("1", "main").second);
  EXPECT_EQ(installed_version(), second);
  // With the flag again, the next half hour brings it.
  ASSERT_TRUE(store_.SetBranchConfig("1", game::BranchConfig{"main", "", path, false, true}));
  tick(30min);
  ASSERT_TRUE(FinishInstall("main", 3));
  EXPECT_NE(installed_version(), second);

  // Told with the name from the installed game's own start configuration.
  const std::string updated =
      "Krelon was updated | The latest version of the branch main was installed in the background.";
  EXPECT_EQ(watch.Shown(), (std::vector<std::string>{updated, updated}));
  // The player's own update afterwards is no background update.
  ASSERT_TRUE(
      stack_->PublishVersion({.source_dir = stack_->DemoGameTree(2), .version_label = "bg3", .branch = "main"}));
  Install(path, false, 4);
  EXPECT_EQ(watch.Shown().back(), "Krelon is ready to play | The branch main is installed and up to date.");
}

TEST_F(GameLibraryTest, AChunkRefusedForGoodIsToldOnceWithTheReason) {
  const std::string path = tmp_.Path() + "/Krelon";
  Install(path);
  NotificationWatch watch(bus_, store_);
  EXPECT_TRUE(watch.Shown().empty()) << "the watch starts after the first install";
  ASSERT_TRUE(
      stack_->PublishVersion({.source_dir = stack_->DemoGameTree(2), .version_label = "refused", .branch = "main"}));
  SlowDownMain(0ms);
  ASSERT_FALSE(main_chunks_.empty());
  // Every chunk refused: the jobs fail together, the run pauses once.
  for (const auto& chunk : main_chunks_) {
    stack_->InjectFault(chunk, devstack::Fault{.kind = devstack::Fault::Kind::kStatus, .status = 403});
  }
  first_backoff_ = 1ms;
  ASSERT_TRUE(install_->Start("1", game::BranchConfig{"main", "", path, false, true}));
  ASSERT_TRUE(watch.WaitFor(1));
  std::this_thread::sleep_for(300ms);
  const auto shown = watch.Shown();
  ASSERT_EQ(shown.size(), 1U) << "one failure, however many jobs fail with it: " << shown.back();
  EXPECT_TRUE(shown[0].starts_with("Krelon could not be installed | ")) << shown[0];
  EXPECT_NE(shown[0].find("403"), std::string::npos) << "the reason: " << shown[0];
  ASSERT_TRUE(install_->Stop("1", "main"));
}

// The demo game runs while another branch installs: first the choice
// "Pause downloads" holds every download, apart from the player's own Pause
// and Resume; then "Limit downloads to" lets them go at that rate; when the
// game ends the rest comes at the player's own limit (none here) at once.
TEST_F(GameLibraryTest, InstallsFollowTheChoiceWhileTheGameRunsAndGoBackAfterIt) {
  Install(tmp_.Path() + "/Krelon");
  game::GameSettings settings;
  settings.WhileGameRuns = game::kWhileGameRunsPause;
  settings.WhileGameRunsLimitKbps = 800;  // 102 400 bytes a second: the beta's 1.9 MB take about 18 s
  ASSERT_TRUE(settings_store_.Save(settings));
  watcher_ = std::make_unique<DownloadsWhilePlaying>(
      *install_, DownloadsWhilePlaying::Options{.clock = &watch_clock_,
                                                .game_running = [this] { return state_->AnyGameRunning(); },
                                                .settings = [this] { return settings_store_.Get(); }});
  watcher_->Start();
  size_t looks = 1;
  watch_clock_.WaitForSleepCalls(looks);
  const auto look = [&] {  // one poll of the watcher
    watch_clock_.Advance(1s);
    watch_clock_.WaitForSleepCalls(++looks);
  };
  const ProcessId pid = Play();

  ASSERT_TRUE(install_->Start(
      "1", game::BranchConfig{"beta", devstack::kBetaBranchPassword, tmp_.Path() + "/Krelon-beta", false, false}));
  const auto progress = [&] { return install_->GetInstallerProgress("1", "beta").first; };
  const auto wait_for = [&](std::string_view state) -> std::string {
    for (int i = 0; i < 600 && progress().State != state; ++i) std::this_thread::sleep_for(20ms);
    return progress().State;
  };
  const auto player = [&](bool pause) {
    ASSERT_TRUE(pause ? install_->Pause("1", "beta") : install_->Resume("1", "beta"));
  };
  ASSERT_EQ(wait_for(installer::kStateInstalling), installer::kStateInstalling);
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(progress().FileSizeDownloadedKB, 0) << "held from the start: the game ran before the install";
  EXPECT_EQ(progress().State, installer::kStateInstalling) << "the game's hold is no pause of the player's";
  player(true);
  EXPECT_EQ(wait_for(installer::kStatePaused), installer::kStatePaused);
  player(false);
  EXPECT_EQ(wait_for(installer::kStateInstalling), installer::kStateInstalling);
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(progress().FileSizeDownloadedKB, 0) << "the player's Resume does not lift the game's hold";
  player(true);
  EXPECT_EQ(wait_for(installer::kStatePaused), installer::kStatePaused);

  // "Limit downloads to 800 kbit/s": the hold is lifted, the player's pause is not.
  settings.WhileGameRuns = game::kWhileGameRunsLimit;
  ASSERT_TRUE(settings_store_.Save(settings));
  look();
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(progress().FileSizeDownloadedKB, 0) << "still paused by the player";
  EXPECT_EQ(progress().State, installer::kStatePaused);
  player(false);
  // What the bucket saved up while paused goes at once; the rate is measured after it.
  std::this_thread::sleep_for(500ms);
  const auto t1 = std::chrono::steady_clock::now();
  const int32_t kb1 = progress().FileSizeDownloadedKB;
  std::this_thread::sleep_for(3s);
  const int32_t kb2 = progress().FileSizeDownloadedKB;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
  const double kbps = (kb2 - kb1) * 8 / seconds;
  const double limit = 800 * 1024 / 1000.0;  // the limiter's kilobits of 1024 bits, in those of 1000
  EXPECT_GT(kbps, limit / 3) << "downloads go on while the game runs";
  EXPECT_LT(kbps, limit * 1.3) << "but no faster than the limit";

  // The game ends: the next look lifts the limit, and the rest comes at once.
  const int32_t total = progress().TotalFileSizeToDownloadKB;
  const int32_t left = total - progress().FileSizeDownloadedKB;
  const auto deadline = 4s;
  ASSERT_GT(left * 8 / limit, 2.0 * std::chrono::duration<double>(deadline).count())
      << "what is left would take far longer than the deadline at the game's limit";
  KillProcessId(pid);
  ASSERT_TRUE(WaitForState("main", GameStateInstalled));
  const auto ended = std::chrono::steady_clock::now();
  look();
  const auto beta_done = [&] {
    std::lock_guard lock(mu_);
    return std::any_of(successes_.begin(), successes_.end(), [](const auto& s) { return s.Branch == "beta"; });
  };
  bool done = false;
  while (!(done = beta_done()) && std::chrono::steady_clock::now() - ended < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(done) << "the rest of the download is still held back after the game ended";
}

TEST_F(GameLibraryTest, AStartWaitingForTheStoppedRunKeepsEveryOtherCallAnswering) {
  // The stopped run's unpacker is held in the middle of a chunk, so the run
  // ends only when the test lets it: the next Start has to wait for it.
  std::mutex gate_mu;
  std::condition_variable gate_cv;
  bool open = false;
  int held = 0;
  dechunk_ = [&](const std::string& chunk, const std::string& out, const zpk::Key& key, const zpk::DechunkOptions& o) {
    {
      std::unique_lock lock(gate_mu);
      ++held;
      gate_cv.notify_all();
      gate_cv.wait(lock, [&] { return open; });
    }
    return zpk::Dechunk(chunk, out, key, o);
  };
  const auto release = [&] {
    std::lock_guard lock(gate_mu);
    open = true;
    gate_cv.notify_all();
  };
  const std::string path = tmp_.Path() + "/Krelon";
  ASSERT_TRUE(install_->Start("1", game::BranchConfig{"main", "", path}));
  {
    std::unique_lock lock(gate_mu);
    ASSERT_TRUE(gate_cv.wait_for(lock, 60s, [&] { return held > 0; }));
  }
  ASSERT_TRUE(install_->Stop("1", "main"));
  std::atomic<bool> restarted{false};
  std::jthread again([&] {
    EXPECT_TRUE(install_->Start("1", game::BranchConfig{"main", "", path}));
    restarted = true;
  });
  // Meanwhile the pages poll, as they do several times a second.
  auto polls = std::async(std::launch::async, [&] {
    for (int i = 0; i < 20; ++i) {
      (void)install_->GetInstallerProgress("1", "main");
      (void)state_->GetGameState("1", "main", true);
      (void)install_->Pause("1", "beta");
      std::this_thread::sleep_for(10ms);
    }
  });
  const bool answered = polls.wait_for(10s) == std::future_status::ready;
  EXPECT_TRUE(answered) << "polls waited for the Start, which waits for the stopped run";
  EXPECT_FALSE(restarted) << "the new run cannot begin before the stopped one has ended";
  EXPECT_FALSE(state_->GetGameState("1", "main", true).starts_with("installer_"))
      << "a Start still preparing shows no installer: its caller shows its outcome";
  EXPECT_EQ(library_->CheckIdle("1", "main").error().Message(), "an install of the game is in progress")
      << "yet nothing else may take the branch meanwhile";
  release();
  again.join();
  EXPECT_TRUE(restarted);
  ASSERT_TRUE(FinishInstall("main"));
}

}  // namespace
}  // namespace orv
