// The main window, the tray icon and the window events that drive the
// app-state flags and the one-time "main:initialized" bus event.
#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "base/bus.h"
#include "base/fields.h"
#include "base/sync.h"
#include "services/app_state/app_state_service.h"
#include "services/launcher_updater/launcher_updater_service.h"
#include "shell/application.h"

namespace orv {

struct MainWindowInitializedEventPayload {};
constexpr auto Describe(std::type_identity<MainWindowInitializedEventPayload>) {
  return record("MainWindowInitializedEventPayload");
}
inline constexpr EventKey<MainWindowInitializedEventPayload> kMainInitializedEvent{"main:initialized"};

// The process-wide state of the start-up: the main window once the start-up
// task made it, and the two flags that are each written once.
struct LauncherState {
  std::atomic<shell::Window*> mainWindow{nullptr};
  std::atomic<bool> startupDone{false};
  std::atomic<bool> mainInitialized{false};
};

struct FrameSize {
  int width = 0;
  int height = 0;
  double ratio = 0;
};

// Fits w x h into the screen keeping its shape; never grows. Without a
// screen size the wanted size comes back unchanged.
FrameSize FitWindowFrame(int w, int h, std::optional<shell::ScreenSize> screen);
FrameSize getWindowFrameSize(shell::Application& app, int w, int h);

// Creates the main window, the tray icon with its "Quit" item, and subscribes
// the window-event handlers. Call on the UI thread.
shell::Window* createMainWindow(shell::Application& app, AppStateService& app_state, LauncherState& state);

// What the tray click does.
void onTrayClick(LauncherState& state);

// The self-update's windows on this application: the frameless 400 x 175
// update window, the main window by its name, and the failure dialog
// before quitting.
class ShellUpdaterDesktop final : public UpdaterDesktop {
 public:
  explicit ShellUpdaterDesktop(shell::Application& app) : app_(app) {}
  void ShowUpdateWindow() override;
  bool CloseUpdateWindow() override;
  void ShowMainWindow() override;
  void ReportAndQuit(const std::string& title, const std::string& message) override;

 private:
  shell::Application& app_;
  Mutex mu_;
  shell::Window* window_ GUARDED_BY(mu_) = nullptr;  // the update window while it is open
};

}  // namespace orv
