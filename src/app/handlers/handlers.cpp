/*
 * Reacts to start-up and install events by following deep links and keeping Steam shortcuts in
 * step with installed branches. Both link handlers pass an argument list to DetectUsage and act on
 * a link if there is one. Installing and moving share handleInstallerSuccess, while uninstalling
 * removes by the same generated name. Failures are logged or printed and end the step, since no
 * caller receives a result.
 */
#include "app/handlers/handlers.h"

#include "app/handlers/launcher_path.h"
#include "base/fs.h"
#include "base/log.h"
#include "steam/shortcuts.h"

namespace orv::handlers {

void handleMainInitialized(const std::vector<std::string>& own_args, const scheme::DeepLinkTargets& targets) {
  Logf("[main] handling main window initialized event\n");
  auto link = scheme::DetectUsage(own_args);
  if (!link) {
    Logf("error detecting scheme usage: {}\n", link.error().Message());
    return;
  }
  // Success without a value means the arguments held no link, which is the ordinary start.
  if (!link->has_value()) return;
  Logf("[main] Using scheme {}\n", (*link)->String());
  scheme::handleDeepLink(**link, targets);
}

void handleSecondInstance(const std::vector<std::string>& args, const scheme::DeepLinkTargets& targets,
                          const std::function<void()>& show_main_window) {
  Logf("second instance launched");
  // A failed detection must not return early: the window is still to be shown below.
  if (auto link = scheme::DetectUsage(args); !link) {
    Printf("error detecting scheme usage: {}\n", link.error().Message());
  } else if (link->has_value()) {
    scheme::handleDeepLink(**link, targets);
  }
  if (show_main_window) show_main_window();
}

InstallerSuccessDeps DefaultInstallerSuccessDeps(game::ConfigStore& store) {
  // The lambda keeps a reference to the store, so the store must outlive these dependencies and
  // their copies.
  return {
      .get_branch_config = [&store](const std::string& app_id,
                                    const std::string& branch) { return store.GetBranchConfig(app_id, branch); },
      .steam_dirs = steam::SteamDirCandidates(),
      .launcher_path = LauncherInstallPath(),
      .clock = nullptr,
  };
}

// Adding and removing both use this name, so changing the format would leave existing shortcuts
// unmatched. For example, "beta" gives "Krelon (beta)".
std::string SteamGameName(const std::string& branch_name) {
  return branch_name == "main" ? std::string("Krelon") : "Krelon (" + branch_name + ")";
}

namespace {

std::string ValidSteamDir(const std::vector<std::string>& dirs) {
  for (const std::string& dir : dirs) {
    if (steam::IsValidSteamDirPath(dir)) return dir;
  }
  return {};
}

}  // namespace

GameLibraryService::SteamHooks LibrarySteamHooks(InstallerSuccessDeps deps) {
  // Both hooks outlive this call and share one read-only copy. The clock inside is a plain pointer
  // and must outlive them too.
  auto shared = std::make_shared<const InstallerSuccessDeps>(std::move(deps));
  return {
      .add =
          [shared](const std::string& app_id, const game::BranchConfig& config) {
            // The handler looks the branch up again, so AddedToSteam comes from that lookup, not
            // from this config; the image folder does follow the InstallPath given here.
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

  // Starting from the first candidate gives the message below a folder to name when none is valid.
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

  const std::string images = JoinPath(event.InstallPath, "images");
  // The artwork is referenced inside the install folder, which is why a moved branch has to be
  // added again.
  const steam::SteamGameOptions options{
      .StartDir = "",
      .LaunchOptions = "",
      .SortAs = "",
      .IconPath = JoinPath(images, "appicon.png"),
      .HeroImagePath = JoinPath(images, "Hero.png"),
      .LogoImagePath = JoinPath(images, "Logo.png"),
      .PortraitImagePath = JoinPath(images, "Banner.png"),
      .WideImagePath = JoinPath(images, "Preview.png"),
  };
  steam::SteamShortcuts shortcuts(steam_dir, deps.clock != nullptr ? *deps.clock : RealClock());
  shortcuts.SetGame(SteamGameName(config->BranchName), deps.launcher_path, options);
}

}  // namespace orv::handlers
