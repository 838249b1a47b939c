/*
 * Runs one uninstall from the command line and reports it on out_fd. The services it needs are
 * built as locals and live only for this call. The exit code is 2 for wrong usage, 1 for a failure
 * and 0 for success.
 */
#include "app/uninstall_command.h"

#include <fmt/format.h>

#include "base/log.h"
#include "services/game_library/game_library_service.h"

namespace orv {

std::optional<int> RunUninstallGameCommand(const std::vector<std::string>& args, api::ApiClient& api,
                                           game::ConfigStore& store, const handlers::InstallerSuccessDeps& steam,
                                           int out_fd) {
  if (args.size() < 2 || args[1] != "--uninstall-game") return std::nullopt;
  if (args.size() != 4) {
    (void)WriteAll(out_fd, "usage: orvanta-launcher --uninstall-game APP BRANCH\n");
    return 2;
  }
  const std::string& app_id = args[2];
  const std::string& branch = args[3];
  GameInstallService install(api, GameInstallService::Options{.store = &store});
  GameStartService start(api, store);
  GameStateService state(install, start, store);
  GameLibraryService library(install, state, store, {.steam = handlers::LibrarySteamHooks(steam)});
  // Asked before the uninstall, since the success line needs its path and file count. If it fails,
  // nothing is uninstalled and its error is the one reported.
  auto info = library.GetUninstallInfo(app_id, branch);
  Status done = info ? library.Uninstall(app_id, branch, false) : Status(Fail(info.error()));
  if (!done) {
    (void)WriteAll(out_fd, fmt::format("uninstalling {} {} failed: {}\n", app_id, branch, done.error().Message()));
    return 1;
  }
  (void)WriteAll(out_fd, fmt::format("uninstalled {} {} from {}; {} other files kept\n", app_id, branch,
                                     info->InstallPath, info->UnlistedFiles));
  return 0;
}

}  // namespace orv
