// The start-up task and the handlers the start sequence registers: a second
// start, the main window's first show, and deep links.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "services/app_state/app_state_service.h"
#include "services/launcher_updater/launcher_updater_service.h"
#include "shell/application.h"

namespace orv {

// Acts on a deep link: the address of an argument beginning "orvanta://".
using DeepLinkHandler = std::function<void(const std::string& address)>;

// The first deep link among `args`, if any.
std::optional<std::string> FindDeepLink(const std::vector<std::string>& args);

// Logs the address; the actions behind deep links join here.
void handleDeepLink(const std::string& address);

// Creates the main window hidden, opens the update window, marks the
// start-up done and starts the game-state monitor. Runs on a task of its own
// beside the event loop.
void runStartupTask(shell::Application& app, AppStateService& app_state, LauncherUpdaterService& updater,
                    LauncherState& state, const std::function<void()>& start_game_state_monitor = {});

// A second start: its deep link goes to `deep_link`; the main window, once it
// exists, is shown and focused.
void handleSecondInstance(const shell::SecondStart& start, LauncherState& state, const DeepLinkHandler& deep_link);

// The main window's first show: a deep link among the process's own
// arguments is acted on now.
void handleMainInitialized(const std::vector<std::string>& own_args, const DeepLinkHandler& deep_link);

}  // namespace orv
