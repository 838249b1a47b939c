// The start-up handlers: a deep link among the program's own arguments once
// the main window has shown, a second start of the program, and adding a
// freshly installed branch to Steam. Windows are the shell's: the second-start
// handler only calls back to show the main window.
#pragma once

#include <functional>
#include <string>
#include <vector>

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
  Clock* clock = nullptr;  // names the shortcut-file backups; null: the real one
};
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
