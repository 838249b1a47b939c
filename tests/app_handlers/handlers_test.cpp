// The start-up handlers with recording deep-link targets and a temporary
// Steam folder.
#include "app/handlers/handlers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "app/handlers/launcher_path.h"
#include "base/fs.h"
#include "steam/shortcuts.h"
#include "test_util/fake_clock.h"
#include "test_util/temp_dir.h"

namespace orv::handlers {
namespace {

using namespace std::chrono_literals;

// Writes down each call as one line of text, in order, so a test can compare a whole sequence. The
// targets keep a pointer to this object, which must stay in place while they are used.
struct Recorder {
  std::vector<std::string> calls;
  scheme::DeepLinkTargets Targets() {
    return {
        .navigate = [this](const std::string& path) { calls.push_back("navigate " + path); },
        .start_game =
            [this](const std::string& app, const std::string& branch) {
              calls.push_back("start " + app + " " + branch);
              // Reports success, so the handlers go on as after a start that worked.
              return Status{};
            },
        .start_game_with_options = {},
    };
  }
};

// The first argument is the program's own path. Without a link, or with one that cannot be parsed,
// nothing is called; a valid one reaches exactly one target.
TEST(DeepLinkHandlersTest, MainInitializedActsOnTheOwnArguments) {
  Recorder r;
  handleMainInitialized({"/opt/orvanta-launcher"}, r.Targets());
  handleMainInitialized({"/opt/orvanta-launcher", "orvanta://[broken"}, r.Targets());
  EXPECT_TRUE(r.calls.empty());
  handleMainInitialized({"/opt/orvanta-launcher", "orvanta://email-confirm?token=abc"}, r.Targets());
  // The link's token is carried over into the query of the settings page.
  EXPECT_EQ(r.calls, std::vector<std::string>{"navigate /account/settings?validate-email&token=abc"});
}

TEST(DeepLinkHandlersTest, SecondInstanceStartsTheGameThenShowsTheWindow) {
  Recorder r;
  int shown = 0;
  // Notes into the same list as the targets, which makes the order of start and show visible.
  const auto show = [&] {
    r.calls.push_back("show");
    ++shown;
  };
  handleSecondInstance({"/opt/orvanta-launcher", "orvanta://launch/krelon?branch=beta"}, r.Targets(), show);
  handleSecondInstance({"/opt/orvanta-launcher", "orvanta://[broken"}, r.Targets(), show);
  // The name krelon arrives as app "1" with the branch from the query. The second "show" belongs
  // to the broken link: it starts nothing but still brings up the window.
  EXPECT_EQ(r.calls, (std::vector<std::string>{"start 1 beta", "show", "show"}));
  // Before the main window exists there is nothing to show.
  handleSecondInstance({"/opt/orvanta-launcher"}, r.Targets(), {});
  // The call with an empty callback must neither crash nor count, so the number stays at 2.
  EXPECT_EQ(shown, 2);
}

// The link a Snap's Steam shortcut opens only starts the launcher.
TEST(DeepLinkHandlersTest, TheOpenLinkOnlyShowsTheLauncher) {
  Recorder r;
  handleSecondInstance({"/opt/orvanta-launcher", std::string(kOpenLauncherLink)}, r.Targets(),
                       [&] { r.calls.push_back("show"); });
  handleMainInitialized({"/opt/orvanta-launcher", std::string(kOpenLauncherLink)}, r.Targets());
  EXPECT_EQ(r.calls, std::vector<std::string>{"show"});
}

TEST(LauncherPathTest, WindowsAndLinuxLocations) {
  EXPECT_EQ(WindowsLauncherInstallPath(R"(C:\Users\rook\AppData\Roaming\Orvanta Industries\Orvanta Launcher)"),
            R"(C:\Users\rook\AppData\Local\Orvanta Industries\Orvanta Launcher\OrvantaLauncher.exe)");
  EXPECT_EQ(WindowsLauncherInstallPath(R"(D:/Profiles/rook/AppData/Roaming/Orvanta Industries/Orvanta Launcher/)"),
            R"(D:\Profiles\rook\AppData\Local\Orvanta Industries\Orvanta Launcher\OrvantaLauncher.exe)");
  EXPECT_EQ(WindowsLauncherInstallPath(R"(C:\Orvanta Launcher)"),
            R"(C:\Local\Orvanta Industries\Orvanta Launcher\OrvantaLauncher.exe)")
      << "never above the drive";

#ifndef _WIN32
  ::setenv("XDG_DATA_HOME", "/home/rook/.data", 1);
  EXPECT_EQ(LauncherInstallPath(), "/home/rook/.data/Orvanta Industries/Orvanta Launcher/orvanta-launcher");
  ::unsetenv("XDG_DATA_HOME");
  ::setenv("HOME", "/home/rook", 1);
  EXPECT_EQ(LauncherInstallPath(), "/home/rook/.local/share/Orvanta Industries/Orvanta Launcher/orvanta-launcher");
#endif
}

class InstallerSuccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    steam_ = tmp_.Path() + "/Steam";
    ASSERT_TRUE(MkdirAll(steam_ + "/userdata/1001/config", 0755));
    ASSERT_TRUE(WriteFile(JoinPath(steam_, steam::kSteamClientFile), ""));
    install_ = tmp_.Path() + "/Krelon";
    ASSERT_TRUE(MkdirAll(install_ + "/images", 0755));
    for (const char* img : {"appicon", "Hero", "Logo", "Banner", "Preview"}) {
      ASSERT_TRUE(WriteFile(install_ + "/images/" + img + ".png", img));
    }
    deps_.get_branch_config = [this](const std::string& app, const std::string& branch) -> Result<game::BranchConfig> {
      if (app != "1" || !configs_.contains(branch)) return Fail(game::ErrGameConfigBranchNotFound);
      return configs_.at(branch);
    };
    deps_.steam_dirs = {tmp_.Path() + "/no-steam-here", steam_};
    deps_.launcher_path = "/home/rook/.local/share/Orvanta Industries/Orvanta Launcher/orvanta-launcher";
    deps_.clock = &clock_;
    deps_.steam_running = [] { return false; };
  }
  std::string Handle(const std::string& branch) {
    ::testing::internal::CaptureStdout();
    handleInstallerSuccess({"1", branch, install_}, deps_);
    return ::testing::internal::GetCapturedStdout();
  }
  std::string ShortcutsFile() { return steam_ + "/userdata/1001/config/shortcuts.vdf"; }

  TempDir tmp_;
  std::string steam_, install_;
  std::map<std::string, game::BranchConfig> configs_;
  InstallerSuccessDeps deps_;
  FakeClock clock_;
};

TEST_F(InstallerSuccessTest, MainAndOtherBranchesGetTheirNames) {
  configs_["main"] = {.BranchName = "main", .InstallPath = install_, .AddedToSteam = true};
  configs_["beta"] = {.BranchName = "beta", .InstallPath = install_, .AddedToSteam = true};
  EXPECT_EQ(Handle("main"), "true is valid");
  EXPECT_EQ(Handle("beta"), "true is valid");

  auto root = steam::vdf::ReadFile(ShortcutsFile());
  ASSERT_TRUE(root) << root.error().Message();
  // The second call added its entry to the file and kept the first.
  ASSERT_EQ(root->Object.size(), 2U);
  std::vector<std::string> names;
  for (const auto& entry : root->Object) {
    // The fields are found by key, so their order within an entry does not matter.
    for (const auto& f : entry.Object) {
      if (f.Key == "AppName") names.push_back(f.String);
      if (f.Key == "Exe") {
        EXPECT_EQ(f.String, deps_.launcher_path);
      }
      if (f.Key == "icon") {
        EXPECT_EQ(f.String, install_ + "/images/appicon.png");
      }
    }
  }
  // The main branch gets the bare name, another one its branch in brackets.
  EXPECT_EQ(names, (std::vector<std::string>{"Krelon", "Krelon (beta)"}));
  // The id comes from the program's path and the shortcut's name, so each branch has its own
  // pictures; the one with "p" after the id is the banner.
  const uint32_t id = steam::generateSteamID(deps_.launcher_path, "Krelon (beta)");
  EXPECT_EQ(ReadFile(steam_ + "/userdata/1001/config/grid/" + std::to_string(id) + "p.png").value_or(""), "Banner");
}

TEST_F(InstallerSuccessTest, NothingIsWrittenWhenNotAskedOrNoSteam) {
  configs_["main"] = {.BranchName = "main", .InstallPath = install_, .AddedToSteam = false};
  EXPECT_EQ(Handle("main"), "branch main not added to Steam\n");
  EXPECT_EQ(Handle("unknown"), "") << "a missing configuration is logged, not printed";

  configs_["main"].AddedToSteam = true;
  deps_.steam_dirs = {tmp_.Path() + "/no-steam-here"};
  // The first message ends without a line break, so the second follows it directly, beginning with
  // the path that was tried.
  EXPECT_EQ(Handle("main"), "false is valid" + tmp_.Path() + "/no-steam-here is not a valid path to steam\n");
  deps_.steam_dirs = {};
  // With no folder to try, the path in the message is empty and only its surrounding words remain.
  EXPECT_EQ(Handle("main"), "false is valid is not a valid path to steam\n");
  // Checked last, so it covers all four calls above.
  EXPECT_FALSE(Exists(ShortcutsFile()).value());
}

// The shortcut's fields that say what Steam starts, by shortcut name.
std::map<std::string, std::vector<std::string>> Targets(const std::string& file) {
  std::map<std::string, std::vector<std::string>> out;
  auto root = steam::vdf::ReadFile(file);
  if (!root) return out;
  for (const auto& entry : root->Object) {
    std::map<std::string, std::string> f;
    for (const auto& field : entry.Object) f[field.Key] = field.String;
    out[f["AppName"]] = {f["Exe"], f["StartDir"], f["LaunchOptions"]};
  }
  return out;
}

#ifndef _WIN32
// Steam as a Flatpak or a Snap, found in its sandbox's home folder under the
// user's: the shortcut starts what that sandbox can start, from a folder it
// sees, and says what the player has to do.
TEST_F(InstallerSuccessTest, SandboxedSteamGetsATargetItCanStart) {
  const std::string home = tmp_.Path() + "/home";
  ::setenv("HOME", home.c_str(), 1);
  const std::string launcher = home + "/.local/share/Orvanta Industries/Orvanta Launcher/orvanta-launcher";
  const std::string link = home + "/.local/bin/orvanta-launcher";
  ASSERT_TRUE(MkdirAll(DirName(launcher), 0755));
  ASSERT_TRUE(WriteFile(launcher, "", 0755));
  deps_.launcher_path = launcher;
  deps_.launcher_link_path = link;
  deps_.steam_running = [] { return false; };
  configs_["main"] = {.BranchName = "main", .InstallPath = install_, .AddedToSteam = true};

  const auto make_steam = [&](const std::string& dir) {
    EXPECT_TRUE(MkdirAll(dir + "/userdata/1001/config", 0755));
    EXPECT_TRUE(WriteFile(dir + "/steam.sh", ""));
    return dir + "/userdata/1001/config/shortcuts.vdf";
  };
  const std::string flatpak = home + "/.var/app/com.valvesoftware.Steam/.local/share/Steam";
  const std::string snap = home + "/snap/steam/common/.steam/steam";
  const std::string flatpak_file = make_steam(flatpak);
  const std::string snap_file = make_steam(snap);
  const std::string override_hint =
      "flatpak override --user --talk-name=org.freedesktop.Flatpak com.valvesoftware.Steam";

  // Without the link, the launcher's path is quoted as one word.
  deps_.steam_dirs = steam::SteamDirCandidates();
  std::string printed = Handle("main");
  EXPECT_NE(printed.find(override_hint), std::string::npos) << printed;
  EXPECT_EQ(Targets(flatpak_file)["Krelon"],
            (std::vector<std::string>{"/usr/bin/flatpak-spawn", flatpak, "--host \"" + launcher + "\""}));
  EXPECT_FALSE(Exists(snap_file).value()) << "the first Steam found gets the shortcut";

  ASSERT_TRUE(MkdirAll(DirName(link), 0755));
  ASSERT_TRUE(MakeSymlink(launcher, link));
  (void)Handle("main");
  EXPECT_EQ(Targets(flatpak_file)["Krelon"],
            (std::vector<std::string>{"/usr/bin/flatpak-spawn", flatpak, "--host " + link}));
  EXPECT_EQ(Targets(flatpak_file).size(), 1U) << "the entry is updated, not added again";

  ASSERT_TRUE(RemoveAll(home + "/.var"));
  deps_.steam_dirs = steam::SteamDirCandidates();
  printed = Handle("main");
  EXPECT_EQ(printed.find("Flatpak"), std::string::npos) << printed;
  EXPECT_EQ(Targets(snap_file)["Krelon"], (std::vector<std::string>{"/usr/bin/xdg-open", snap, "orvanta://open"}));
}
#endif

// A running Steam keeps its own copy of the list and may write it back when
// it closes: the player is told to restart it, and the shortcut is written
// again once Steam no longer runs.
TEST_F(InstallerSuccessTest, AShortcutMadeWhileSteamRunsIsWrittenAgainOnceItHasClosed) {
  std::atomic<bool> running{true};
  deps_.steam_running = [&running] { return running.load(); };
  deps_.rewrite_after_exit = std::make_shared<SteamRewriteAfterExit>(deps_.steam_running, 5ms);
  configs_["beta"] = {.BranchName = "beta", .InstallPath = install_, .AddedToSteam = true};
  EXPECT_EQ(Handle("beta"),
            "true is validSteam is running: restart Steam to see the shortcut \"Krelon (beta)\"; Steam reads its "
            "shortcuts only when it starts.\n");
  const std::vector<std::string> target{deps_.launcher_path, DirName(deps_.launcher_path), ""};
  EXPECT_EQ(Targets(ShortcutsFile())["Krelon (beta)"], target);

  // Steam closes with the list it read before.
  ASSERT_TRUE(WriteFile(ShortcutsFile(), std::string("\0shortcuts\0\x08\x08", 13)));
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(Targets(ShortcutsFile()).empty()) << "nothing is written while Steam runs";
  running = false;
  for (int i = 0; i < 500 && !Targets(ShortcutsFile()).contains("Krelon (beta)"); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(Targets(ShortcutsFile())["Krelon (beta)"], target);
  deps_.rewrite_after_exit.reset();
}

// A launcher that ends while Steam still runs stops waiting at once.
TEST(SteamRewriteTest, EndingWhileSteamRunsDropsTheWaitingWrites) {
  int written = 0;
  auto rewrite = std::make_unique<SteamRewriteAfterExit>([] { return true; }, std::chrono::hours(1));
  rewrite->Queue([&written] { ++written; });
  std::this_thread::sleep_for(20ms);
  rewrite.reset();  // returns, rather than waiting out the hour
  EXPECT_EQ(written, 0);
}

}  // namespace
}  // namespace orv::handlers
