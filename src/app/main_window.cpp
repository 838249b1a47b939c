/*
 * Sizes and creates the main window and tray icon, turns window events into the app-state flags,
 * and gives the self-updater its windows. The callbacks registered here hold references to the
 * application, the app state and the launcher state, so those objects must outlive them. The first
 * show of the main window also publishes the main-initialized event.
 */
#include "app/main_window.h"

#include <cmath>
#include <utility>

#include "app/startup.h"
#include "base/log.h"

namespace orv {

// The height must not be zero, since the ratio divides by it. The ratio returned is that of the
// wanted size, before rounding.
FrameSize FitWindowFrame(int w, int h, std::optional<shell::ScreenSize> screen) {
  const double ratio = static_cast<double>(w) / static_cast<double>(h);
  if (!screen) return FrameSize{w, h, ratio};
  double width = w, height = h;
  if (w > screen->width) {
    width = screen->width;
    height = screen->width / ratio;
  }
  // Tests the height already scaled by the width step, and can only shrink the width further, so
  // both sides end up fitting. For 1440 x 810 on a 1366 x 768 screen, the first step gives 1366 x
  // 768.375, this one 1365.33 x 768, and rounding 1365 x 768.
  if (height > screen->height) {
    height = screen->height;
    width = screen->height * ratio;
  }
  // Ties go to the even integer, the default rounding mode.
  return FrameSize{static_cast<int>(std::nearbyint(width)), static_cast<int>(std::nearbyint(height)), ratio};
}

FrameSize getWindowFrameSize(shell::Application& app, int w, int h) {
  return FitWindowFrame(w, h, app.PrimaryScreenSize());
}

void onTrayClick(LauncherState& state) {
  Logf("[SystemTray] onClick");
  if (!state.startupDone) return;
  // The atomic pointer is read once, so the null check and the calls below use the same window.
  shell::Window* main = state.mainWindow;
  if (main == nullptr) return;
  if (main->IsVisible()) {
    main->Hide();
  } else {
    main->Show();
  }
}

shell::Window* createMainWindow(shell::Application& app, AppStateService& app_state, LauncherState& state) {
  Logf("[main] create main window");
  const FrameSize size = getWindowFrameSize(app, 1440, 810);
  shell::WindowOptions opts;
  opts.name = "mainwindow";
  opts.title = "Orvanta Launcher";
  opts.width = size.width;
  opts.height = size.height;
  opts.url = "/launcher.html";
  opts.frameless = true;
  opts.disable_resize = true;
  opts.background = shell::Rgba{174, 122, 54, 255};
  shell::Window* w = app.NewWindow(opts);

  shell::TrayOptions tray;
  tray.on_click = [&state] { onTrayClick(state); };
  tray.menu.push_back(shell::TrayMenuItem{"Quit", [&app] { app.Quit(); }});
  tray.click_item_label = "Show / Hide Orvanta Launcher";
  app.SetTray(std::move(tray));
  // A click on one of the launcher's notifications brings the launcher back.
  app.SetNotificationClickHandler([&state] { ShowAndFocusMainWindow(state); });

  using shell::WindowEvent;
  w->On(WindowEvent::kMinimise, [&app_state] { app_state.SetIsInBackground(true); });
  w->On(WindowEvent::kHide, [&app_state] { app_state.SetIsInBackground(true); });
  // Losing focus leaves the background flag alone: a window can be visible yet inactive.
  w->On(WindowEvent::kLostFocus, [&app_state] { app_state.SetIsActive(false); });
  w->On(WindowEvent::kUnMinimise, [&app_state] { app_state.SetIsInBackground(false); });
  w->On(WindowEvent::kShow, [&app_state, &state] {
    Logf("[Window Event]: Common.WindowShow");
    app_state.SetIsInBackground(false);
    // The exchange returns the old value, so only the first show publishes; showing again from the
    // tray does not.
    if (!state.mainInitialized.exchange(true)) {
      TraceStartup("main window shown");
      GlobalBus().Publish(kMainInitializedEvent, MainWindowInitializedEventPayload{});
    }
  });
  w->On(WindowEvent::kFocus, [&app_state] {
    Logf("[Window Event]: Common.WindowFocus");
    app_state.SetIsActive(true);
  });
  w->On(WindowEvent::kRestore, [&app_state] { app_state.SetIsInBackground(false); });
  return w;
}

void ShellUpdaterDesktop::ShowUpdateWindow() {
  // Held through creation, so two concurrent calls cannot each make a window.
  MutexLock lock(mu_);
  if (window_ != nullptr) {
    Logf("[LauncherUpdaterService] ShowCheckingForUpdateWindow: - window existed\n");
    window_->Show();
    return;
  }
  Logf("[LauncherUpdaterService] ShowCheckingForUpdateWindow - Creating Window\n");
  shell::WindowOptions opts;
  opts.name = "check-for-update";
  opts.title = "Orvanta Launcher Update";
  opts.width = 400;
  opts.height = 175;
  opts.url = "/check-for-update.html";
  opts.frameless = true;
  opts.background = shell::Rgba{174, 122, 54, 255};
  window_ = app_.NewWindow(opts);
  if (window_ != nullptr) window_->Show();
}

bool ShellUpdaterDesktop::CloseUpdateWindow() {
  shell::Window* w = nullptr;
  {
    MutexLock lock(mu_);
    // Taking the pointer out under the lock lets only one caller close the window, and the next
    // ShowUpdateWindow creates a new one.
    w = std::exchange(window_, nullptr);
  }
  if (w == nullptr) return false;
  w->Close();
  return true;
}

void ShellUpdaterDesktop::ShowMainWindow() {
  // The name must match the one set in createMainWindow; with no such window, nothing happens.
  if (shell::Window* main = app_.WindowByName("mainwindow")) main->Show();
}

void ShellUpdaterDesktop::ReportAndQuit(const std::string& title, const std::string& message) {
  app_.MessageDialog(title, message);
  app_.Quit();
}

}  // namespace orv
