// "--uninstall-game APP BRANCH": uninstalls a branch for scripts, without a
// window, the way the "Game Options" box does with the player's files kept.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "api/api_client.h"
#include "app/handlers/handlers.h"
#include "game/config_store.h"

namespace orv {

// The exit code of the command when `args` (the program's own arguments) ask
// for it, else nothing. Outcome lines go to `out_fd`.
std::optional<int> RunUninstallGameCommand(const std::vector<std::string>& args, api::ApiClient& api,
                                           game::ConfigStore& store, const handlers::InstallerSuccessDeps& steam,
                                           int out_fd);

}  // namespace orv
