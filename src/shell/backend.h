// What a desktop backend provides: an event loop on the UI thread, native
// windows, a tray icon, dialogs, the clipboard, the screen size and the
// system browser. The Application drives it and is its only user.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "platform/notifications/notifier.h"
#include "shell/window.h"

namespace orv::shell {

struct ScreenSize {
  int width = 0;
  int height = 0;
};

struct TrayMenuItem {
  std::string label;
  std::function<void()> action;
};

struct TrayOptions {
  std::string label;
  std::function<void()> on_click;
  std::vector<TrayMenuItem> menu;
  // Trays that open the menu on a click instead of reporting it get an item
  // of this label at the top of the menu that runs on_click.
  std::string click_item_label;
};

struct FolderDialogOptions {
  std::string title;
  std::string start_folder;
  bool can_create_folders = true;
};

// How a backend reports back; every call may come from the UI thread.
class BackendHost {
 public:
  virtual ~BackendHost() = default;
  virtual void OnNativeWindowEvent(uint64_t window_id, WindowEvent e) = 0;
  // The user closed the window through the system.
  virtual void OnNativeWindowClosed(uint64_t window_id) = 0;
  virtual void OnTrayClick() = 0;
  virtual void OnTrayItem(size_t index) = 0;
  // The player clicked one of the application's desktop notifications.
  virtual void OnNotificationClick() = 0;
  // Backend state the pages of the desktop view follow.
  virtual void EmitShellEvent(std::string_view name, std::string data_json) = 0;
  // The page address of a window, with the per-run token in its fragment.
  [[nodiscard]] virtual std::string WindowUrl(const WindowOptions& options) const = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;
  [[nodiscard]] virtual std::string Name() const = 0;
  virtual void SetHost(BackendHost* host) = 0;

  // Runs the loop on the calling thread until QuitLoop.
  virtual void RunLoop() = 0;
  // Any thread.
  virtual void QuitLoop() = 0;
  // Any thread: runs `task` on the UI thread, in posting order, once the loop runs.
  virtual void Post(std::function<void()> task) = 0;

  // The rest runs on the UI thread.
  virtual std::unique_ptr<NativeWindow> CreateWindow(uint64_t id, const WindowOptions& options) = 0;
  virtual void SetTray(const TrayOptions& options) = 0;
  // Any thread: a desktop notification; a click on it reports
  // OnNotificationClick. Returns at once.
  virtual void Notify(const Notification& n) = 0;
  // Shows a modal message; `done` runs on the UI thread once dismissed.
  virtual void MessageDialog(const std::string& title, const std::string& message, std::function<void()> done) = 0;
  // Asks a question with two answers before the application runs; none
  // where this backend has no native dialog to ask in.
  virtual std::optional<bool> AskYesNo(const std::string& /*title*/, const std::string& /*question*/,
                                       const std::string& /*yes*/, const std::string& /*no*/) {
    return std::nullopt;
  }
  virtual void ChooseFolder(const FolderDialogOptions& options,
                            std::function<void(std::optional<std::string>)> done) = 0;
  virtual std::optional<std::string> ClipboardText() = 0;
  virtual std::optional<ScreenSize> PrimaryScreenSize() = 0;
  virtual Status OpenUrl(const std::string& url) = 0;

  // Whether the pages' own focus and visibility reports count as window
  // events (true where there are no native windows to report them).
  [[nodiscard]] virtual bool TakesPageWindowReports() const = 0;
  // Requests of the desktop view that only this backend understands.
  virtual Result<std::string> DesktopOp(std::string_view op, const JsonValue& request) = 0;
  // The first frame of the page in window `window` (its name) is on the
  // screen: the page's own report. Any thread.
  virtual void OnPagePainted(std::string_view /*window*/) {}
};

}  // namespace orv::shell
