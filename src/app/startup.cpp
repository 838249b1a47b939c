#include "app/startup.h"

#include "base/log.h"
#include "base/strings.h"

namespace orv {

std::optional<std::string> FindDeepLink(const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    if (StartsWith(a, "orvanta://")) return a;
  }
  return std::nullopt;
}

void handleDeepLink(const std::string& address) { Logf("[main] deep link {}", address); }

void runStartupTask(shell::Application& app, AppStateService& app_state, LauncherUpdaterService& updater,
                    LauncherState& state, const std::function<void()>& start_game_state_monitor) {
  // Creating and hiding in one UI task: the window never shows before the
  // update check has finished.
  app.RunOnUiThread([&] {
    shell::Window* w = createMainWindow(app, app_state, state);
    state.mainWindow = w;
    w->Hide();
  });
  Logf("[main] show check for update window");
  updater.ShowCheckingForUpdateWindow();
  state.startupDone = true;
  if (start_game_state_monitor) start_game_state_monitor();
}

void handleSecondInstance(const shell::SecondStart& start, LauncherState& state, const DeepLinkHandler& deep_link) {
  Logf("second instance launched");
  if (auto link = FindDeepLink(start.Args); link && deep_link) deep_link(*link);
  if (shell::Window* main = state.mainWindow) {
    main->Show();
    main->Focus();
  }
}

void handleMainInitialized(const std::vector<std::string>& own_args, const DeepLinkHandler& deep_link) {
  Logf("[main] handling main window initialized event\n");
  auto link = FindDeepLink(own_args);
  if (!link) return;
  Logf("[main] Using scheme {}\n", *link);
  if (deep_link) deep_link(*link);
}

}  // namespace orv
