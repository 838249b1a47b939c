/*
 * Reacts to three moments in the launcher's life: the main window being ready, a second start, and
 * a finished install. The first two look for a deep link in an argument list and pass it to the
 * scheme code. The third finds a Steam folder, works out what a shortcut must run there, and
 * writes it, queueing another write if Steam is running. LibrarySteamHooks reuses that path for
 * moved branches and removes shortcuts by the same generated name, so SteamGameName must keep
 * giving the same result for a branch.
 */
#include "app/handlers/handlers.h"

#include "app/handlers/launcher_path.h"
#include "base/fs.h"
#include "base/log.h"
#include "base/strings.h"
#include "steam/shortcuts.h"

namespace orv::handlers {

void handleMainInitialized(const std::vector<std::string>& own_args, const scheme::DeepLinkTargets& targets) {
  Logf("[main] handling main window initialized event\n");
  auto link = scheme::DetectUsage(own_args);
  if (!link) {
    Logf("error detecting scheme usage: {}\n", link.error().Message());
    return;
  }
  // DetectUsage has two layers of result: an error was handled above, while an empty value means
  // an ordinary start without a link.
  if (!link->has_value()) return;
  Logf("[main] Using scheme {}\n", (*link)->String());
  scheme::handleDeepLink(**link, targets);
}

void handleSecondInstance(const std::vector<std::string>& args, const scheme::DeepLinkTargets& targets,
                          const std::function<void()>& show_main_window) {
  Logf("second instance launched");
  // Neither a detection error nor a missing link returns early, because the main window still has
  // to be shown below.
  if (auto link = scheme::DetectUsage(args); !link) {
    Printf("error detecting scheme usage: {}\n", link.error().Message());
  } else if (link->has_value()) {
    scheme::handleDeepLink(**link, targets);
  }
  if (show_main_window) show_main_window();
}

// The store is captured by reference, so it must outlive the returned value and any hooks built
// from it. The null clock and steam_running select the real ones when the handler runs.
InstallerSuccessDeps DefaultInstallerSuccessDeps(game::ConfigStore& store) {
  return {
      .get_branch_config = [&store](const std::string& app_id,
                                    const std::string& branch) { return store.GetBranchConfig(app_id, branch); },
      .steam_dirs = steam::SteamDirCandidates(),
      .launcher_path = LauncherInstallPath(),
      .launcher_link_path = LauncherLinkPath(),
      .clock = nullptr,
      .steam_running = nullptr,
      .rewrite_after_exit = std::make_shared<SteamRewriteAfterExit>(steam::IsSteamClientRunning),
  };
}

std::string SteamGameName(const std::string& branch_name) {
  return branch_name == "main" ? std::string("Krelon") : "Krelon (" + branch_name + ")";
}

namespace {

// Compares device and inode, so two different paths to one file count as equal. If either path
// cannot be read, the answer is false.
bool SameFile(const std::string& a, const std::string& b) {
  auto sa = Stat(a);
  auto sb = Stat(b);
  return sa && sb && sa->device == sb->device && sa->inode == sb->inode;
}

// A program path as one word of Steam's launch options, which it splits as a
// shell splits words.
std::string LaunchOptionWord(const std::string& path) {
  // A path without special characters stays unquoted. Otherwise it is wrapped in double quotes,
  // with the characters still special inside them escaped: /opt/a $b becomes "/opt/a \$b". An
  // apostrophe calls for quotes but needs no backslash within them.
  if (path.find_first_of(" \t\"'\\$`") == std::string::npos) return path;
  std::string out = "\"";
  for (const char c : path) {
    if (c == '"' || c == '\\' || c == '$' || c == '`') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string ValidSteamDir(const std::vector<std::string>& dirs) {
  for (const std::string& dir : dirs) {
    if (steam::IsValidSteamDirPath(dir)) return dir;
  }
  return {};
}

}  // namespace

GameLibraryService::SteamHooks LibrarySteamHooks(InstallerSuccessDeps deps) {
  // Both hooks share one immutable copy of the dependencies, which lives as long as either of them
  // does.
  auto shared = std::make_shared<const InstallerSuccessDeps>(std::move(deps));
  return {
      .add =
          [shared](const std::string& app_id, const game::BranchConfig& config) {
            // Goes through the install handler, so a moved branch is subject to the same
            // AddedToSteam check and has its image paths built from the new InstallPath.
            handleInstallerSuccess(InstallerSuccessEventPayload{app_id, config.BranchName, config.InstallPath},
                                   *shared);
          },
      .remove =
          [shared](const std::string& /*app_id*/, const game::BranchConfig& config) {
            const std::string dir = ValidSteamDir(shared->steam_dirs);
            if (dir.empty()) return;
            steam::SteamShortcuts shortcuts(dir, shared->clock != nullptr ? *shared->clock : RealClock());
            const int removed = shortcuts.RemoveGame(SteamGameName(config.BranchName));
            Logf("[main] {} Steam shortcuts of branch {} removed\n", removed, config.BranchName);
          },
  };
}

SteamTarget SteamShortcutTarget(const std::string& steam_dir, const std::string& launcher,
                                const std::string& launcher_link) {
  switch (steam::SteamPackagingOf(steam_dir)) {
    case steam::SteamPackaging::kNative:
      break;
    case steam::SteamPackaging::kFlatpak: {
      // The link is used only if it leads to this very launcher; a missing link or one to another
      // file falls back to the full path, quoted if needed.
      const bool link = !launcher_link.empty() && SameFile(launcher_link, launcher);
      return {.Exe = "/usr/bin/flatpak-spawn",
              .StartDir = steam_dir,
              .LaunchOptions = "--host " + LaunchOptionWord(link ? launcher_link : launcher)};
    }
    case steam::SteamPackaging::kSnap:
      return {.Exe = "/usr/bin/xdg-open", .StartDir = steam_dir, .LaunchOptions = std::string(kOpenLauncherLink)};
  }
  return {.Exe = launcher, .StartDir = "", .LaunchOptions = ""};
}

void handleInstallerSuccess(const InstallerSuccessEventPayload& event, const InstallerSuccessDeps& deps) {
  Logf("[main] install success event\n");
  auto config = deps.get_branch_config(event.AppId, event.Branch);
  if (!config) {
    Logf("error getting branch config: {}\n", config.error().Message());
    return;
  }
  if (!config->AddedToSteam) {
    Printf("branch {} not added to Steam\n", event.Branch);
    return;
  }

  // Starts with the first candidate so that the message below has a folder to name when none is
  // valid. The loop replaces it with the first valid one, and the check after it decides whether
  // to go on.
  std::string steam_dir = deps.steam_dirs.empty() ? std::string() : deps.steam_dirs.front();
  for (const std::string& dir : deps.steam_dirs) {
    if (steam::IsValidSteamDirPath(dir)) {
      steam_dir = dir;
      break;
    }
  }
  const bool valid = !steam_dir.empty() && steam::IsValidSteamDirPath(steam_dir);
  Printf("{} is valid", valid);
  if (!valid) {
    Printf("{} is not a valid path to steam\n", steam_dir);
    return;
  }

  const SteamTarget target = SteamShortcutTarget(steam_dir, deps.launcher_path, deps.launcher_link_path);
  const std::string images = JoinPath(event.InstallPath, "images");
  const steam::SteamGameOptions options{
      .StartDir = target.StartDir,
      .LaunchOptions = target.LaunchOptions,
      .SortAs = "",
      .IconPath = JoinPath(images, "appicon.png"),
      .HeroImagePath = JoinPath(images, "Hero.png"),
      .LogoImagePath = JoinPath(images, "Logo.png"),
      .PortraitImagePath = JoinPath(images, "Banner.png"),
      .WideImagePath = JoinPath(images, "Preview.png"),
  };
  Clock& clock = deps.clock != nullptr ? *deps.clock : RealClock();
  steam::SteamShortcuts shortcuts(steam_dir, clock);
  const std::string name = SteamGameName(config->BranchName);
  shortcuts.SetGame(name, target.Exe, options);
  if (steam::SteamPackagingOf(steam_dir) == steam::SteamPackaging::kFlatpak) {
    Printf(
        "Steam runs as a Flatpak: its shortcut {} starts the launcher outside Steam's sandbox, which Steam may do "
        "once allowed with: flatpak override --user --talk-name=org.freedesktop.Flatpak com.valvesoftware.Steam\n",
        Quote(name));
  }
  // The shortcut has already been written at this point; a running client only adds the message
  // and the queued second write.
  if (deps.steam_running ? deps.steam_running() : steam::IsSteamClientRunning()) {
    Printf("Steam is running: restart Steam to see the shortcut {}; Steam reads its shortcuts only when it starts.\n",
           Quote(name));
    if (deps.rewrite_after_exit) {
      // The task copies the folder, name, program and options, since it can run after this
      // function has returned. The clock is captured by reference and must still exist then.
      deps.rewrite_after_exit->Queue([steam_dir, name, exe = target.Exe, options, &clock] {
        steam::SteamShortcuts(steam_dir, clock).SetGame(name, exe, options);
        Logf("[main] Steam has closed: shortcut {} written again\n", Quote(name));
      });
    }
  }
}

}  // namespace orv::handlers
