#include "app/startup.h"

#include "base/log.h"
#include "base/strings.h"

namespace orv {

void runStartupTask(shell::Application& app, AppStateService& app_state, LauncherUpdaterService& updater,
                    LauncherState& state, const std::function<void()>& start_game_state_monitor) {
  // The feed is on its way while the windows are made; the update page's
  // check takes this answer.
  updater.PrefetchLatestRelease();
  // One UI task: the main window exists before the update window's page can
  // ask to show it, and being created and hidden in one go it never shows
  // before the update check has finished. The update window comes first: it
  // is what the player sees, and its page starts loading ahead of the main
  // window's larger one.
  app.RunOnUiThread([&] {
    Logf("[main] show check for update window");
    updater.ShowCheckingForUpdateWindow();
    TraceStartup("update window created");
    shell::Window* w = createMainWindow(app, app_state, state);
    state.mainWindow = w;
    w->Hide();
    TraceStartup("main window created, hidden");
  });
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
