// The desktop shell's application: one per process, reachable from every
// thread. It owns the bridge, the backend's event loop, the windows, the tray
// and the event thread on which window, tray and second-start callbacks run,
// and it is the services' Frontend.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/sync.h"
#include "shell/assets.h"
#include "shell/backend.h"
#include "shell/bindings.h"
#include "shell/bridge.h"
#include "shell/frontend.h"
#include "shell/single_instance.h"
#include "shell/window.h"

namespace orv::shell {

struct ApplicationOptions {
  std::string name;
  std::string description;
  // The process's arguments (program path first), handed on by a second start.
  std::vector<std::string> args;
  BindingRegistry* bindings = nullptr;
  AssetSet assets;
  bool log_asset_requests = false;
  // Empty: no single-instance operation.
  std::string single_instance_id;
  // Runs on the event thread of the first process when a second one starts.
  std::function<void(const SecondStart&)> on_second_instance;
  // Where the single-instance socket lives; empty: $XDG_RUNTIME_DIR.
  std::string runtime_dir;
  bool quit_on_last_window_closed = true;
  std::unique_ptr<Backend> backend;
};

// Create's error when another process of the same id took over this start.
extern const Error ErrHandedToFirstInstance;

class Application final : public Frontend, private BackendHost {
 public:
  static Result<std::unique_ptr<Application>> Create(ApplicationOptions options);
  ~Application() override;
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Runs the event loop on this thread until Quit.
  Status Run();
  // Any thread. From here on a later start of the program is refused (it
  // then runs by itself) rather than handed to a launcher that is going away.
  void Quit();
  // Hides every window; the tray icon stays.
  void Hide();

  // Creates a window; its first show happens after the current UI task, so a
  // Hide right after creation in the same task keeps it from ever showing.
  Window* NewWindow(WindowOptions options);
  Window* WindowByName(const std::string& name);
  void SetTray(TrayOptions options);
  // Any thread: shows a desktop notification.
  void Notify(const Notification& n);
  // What a click on a notification does; runs on the event thread.
  void SetNotificationClickHandler(std::function<void()> handler);

  // Runs `task` on the UI thread and waits for it.
  void RunOnUiThread(const std::function<void()>& task);
  // Shows a modal message and waits until it is dismissed.
  void MessageDialog(const std::string& title, const std::string& message);
  std::optional<std::string> ChooseFolder(const FolderDialogOptions& options);
  std::optional<ScreenSize> PrimaryScreenSize();
  Status OpenUrl(const std::string& url);

  // Frontend
  void EmitRaw(std::string_view event, std::string data_json) override;
  std::optional<std::string> ClipboardText() override;
  std::optional<std::string> PickFolder(std::string_view title, std::string_view start_folder) override;

  [[nodiscard]] Backend& GetBackend() { return *backend_; }
  [[nodiscard]] std::string Origin() const { return bridge_->Origin(); }
  [[nodiscard]] const std::string& Token() const { return bridge_->Token(); }
  // The address that opens a page with the token, e.g. the desktop view "/".
  [[nodiscard]] std::string PageUrl(const std::string& path, const std::string& window_name) const;
  // Queues `fn` for the event thread.
  void PostEvent(std::function<void()> fn);

 private:
  friend class Window;
  explicit Application(ApplicationOptions options);

  // BackendHost
  void OnNativeWindowEvent(uint64_t window_id, WindowEvent e) override;
  void OnNativeWindowClosed(uint64_t window_id) override;
  void OnTrayClick() override;
  void OnTrayItem(size_t index) override;
  void OnNotificationClick() override;
  void EmitShellEvent(std::string_view name, std::string data_json) override;
  [[nodiscard]] std::string WindowUrl(const WindowOptions& options) const override;

  Result<std::string> ShellOp(std::string_view op, const JsonValue& request);
  bool OnUiThread() const;
  void WindowClosed(Window& w);  // UI thread
  Window* FindWindow(uint64_t id);
  void EventLoop(std::stop_token stop);
  // Queues a second start for the event thread unless the application is
  // closing; whether it was taken.
  bool TakeSecondStart(SecondStart start);
  void StopTakingSecondStarts();

  ApplicationOptions options_;
  std::unique_ptr<Backend> backend_;
  std::unique_ptr<SingleInstanceLock> single_instance_;
  std::unique_ptr<Bridge> bridge_;
  std::thread::id main_thread_;

  Mutex mu_;
  CondVar loop_cv_;
  bool loop_running_ GUARDED_BY(mu_) = false;
  bool loop_finished_ GUARDED_BY(mu_) = false;
  bool quit_requested_ GUARDED_BY(mu_) = false;
  uint64_t next_window_id_ GUARDED_BY(mu_) = 1;
  std::vector<std::unique_ptr<Window>> windows_ GUARDED_BY(mu_);
  TrayOptions tray_ GUARDED_BY(mu_);
  std::function<void()> on_notification_click_ GUARDED_BY(mu_);

  Mutex events_mu_;
  CondVar events_cv_;
  std::deque<std::function<void()>> events_ GUARDED_BY(events_mu_);
  bool closing_ GUARDED_BY(events_mu_) = false;
  std::jthread event_thread_;
};

}  // namespace orv::shell
