// The start-up handlers: a deep link among the program's own arguments once
// the main window has shown, a second start of the program, and adding a
// freshly installed branch to Steam. Windows are the shell's: the second-start
// handler only calls back to show the main window.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/handlers/steam_rewrite.h"
#include "base/clock.h"
#include "base/error.h"
#include "game/config_store.h"
#include "services/bus_events.h"
#include "services/game_library/game_library_service.h"
#include "services/orvanta_scheme/orvanta_scheme.h"

namespace orv::handlers {

// "main:initialized": acts on a deep link in `own_args` (the process's
// argument list).
void handleMainInitialized(const std::vector<std::string>& own_args, const scheme::DeepLinkTargets& targets);

// A second start: acts on a deep link in its arguments, then calls
// `show_main_window` (which shows and focuses the main window if there is
// one; it may be empty).
void handleSecondInstance(const std::vector<std::string>& args, const scheme::DeepLinkTargets& targets,
                          const std::function<void()>& show_main_window);

// What adding a branch to Steam needs; tests replace the parts.
struct InstallerSuccessDeps {
  std::function<Result<game::BranchConfig>(const std::string& app_id, const std::string& branch)> get_branch_config;
  // Where the Steam client is looked for; the first valid folder is used.
  std::vector<std::string> steam_dirs;
  // The program the shortcut starts.
  std::string launcher_path;
  // The installation's link to it from a path without spaces (Linux), used
  // where the launcher is named inside Steam's launch options when it leads
  // to the launcher.
  std::string launcher_link_path;
  Clock* clock = nullptr;  // names the shortcut-file backups; null: the real one
  // Whether the Steam client runs; null: this user's processes are asked.
  std::function<bool()> steam_running;
  // Writes a shortcut made while Steam ran again once it has closed; null:
  // written once only.
  std::shared_ptr<SteamRewriteAfterExit> rewrite_after_exit;
};

// What a shortcut runs to start the launcher, by how the Steam client is
// installed: the launcher itself for a native client; for a Flatpak,
// "/usr/bin/flatpak-spawn --host <launcher>", since the launcher's own
// libraries (WebKitGTK among them) are the host's and not the sandbox's;
// for a Snap, whose confinement cannot start host programs at all,
// "/usr/bin/xdg-open" with the launcher's own link kOpenLauncherLink, which
// the desktop hands to the installed launcher. The sandboxes start in the
// Steam folder, which they always see.
struct SteamTarget {
  std::string Exe;
  std::string StartDir;  // empty: the executable's folder
  std::string LaunchOptions;
};
SteamTarget SteamShortcutTarget(const std::string& steam_dir, const std::string& launcher,
                                const std::string& launcher_link);
// A link of an action the launcher does not act on: it only starts the
// launcher, or brings the running one forward.
inline constexpr std::string_view kOpenLauncherLink = "orvanta://open";
// The configuration store's branches, this system's Steam folders and the
// launcher's per-user install location.
InstallerSuccessDeps DefaultInstallerSuccessDeps(game::ConfigStore& store);

// "installer:success": adds the branch as a non-Steam game to every Steam
// user's shortcuts when its configuration asks for it.
void handleInstallerSuccess(const InstallerSuccessEventPayload& event, const InstallerSuccessDeps& deps);

// The Steam side of uninstalling and moving a branch, on the same Steam
// folders and launcher as after an install: a moved branch is added again
// (its artwork moved with it), an uninstalled one taken out.
GameLibraryService::SteamHooks LibrarySteamHooks(InstallerSuccessDeps deps);

// The shortcut's name: "Krelon" for "main", else "Krelon (<branch>)".
std::string SteamGameName(const std::string& branch_name);

}  // namespace orv::handlers
