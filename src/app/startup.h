// The start-up task, and the window step of a second start.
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

// Starts the release check, opens the update window, creates the main
// window hidden, marks the start-up done and starts the game-state monitor.
// Runs on a task of its own beside the event loop.
void runStartupTask(shell::Application& app, AppStateService& app_state, LauncherUpdaterService& updater,
                    LauncherState& state, const std::function<void()>& start_game_state_monitor = {});

// A second start's window step: the main window, once it exists, is shown
// and given the focus.
void ShowAndFocusMainWindow(LauncherState& state);

}  // namespace orv
