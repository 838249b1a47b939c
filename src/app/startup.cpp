#include "app/startup.h"

#include "base/log.h"
#include "base/strings.h"

namespace orv {

void runStartupTask(shell::Application& app, AppStateService& app_state, LauncherUpdaterService& updater,
                    LauncherState& state, const std::function<void()>& start_game_state_monitor) {
  // Creating and hiding in one UI task: the window never shows before the
  // update check has finished.
  app.RunOnUiThread([&] {
    shell::Window* w = createMainWindow(app, app_state, state);
    state.mainWindow = w;
    w->Hide();
  });
  TraceStartup("main window created, hidden");
  Logf("[main] show check for update window");
  updater.ShowCheckingForUpdateWindow();
  TraceStartup("update window created");
  state.startupDone = true;
  if (start_game_state_monitor) start_game_state_monitor();
}

void ShowAndFocusMainWindow(LauncherState& state) {
  if (shell::Window* main = state.mainWindow) {
    main->Show();
    main->Focus();
  }
}

}  // namespace orv
