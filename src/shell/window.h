// Windows of the desktop shell, the same for every backend. A Window is the
// launcher's handle: its calls may come from any thread and are carried out
// on the UI thread; its events are delivered on the shell's event thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/sync.h"

namespace orv::shell {

struct Rgba {
  uint8_t r = 255, g = 255, b = 255, a = 255;
};

struct WindowOptions {
  std::string name;
  std::string title;
  int width = 800;
  int height = 600;
  // Path of the start page on the bridge, e.g. "/launcher.html".
  std::string url = "/";
  bool frameless = false;
  bool disable_resize = false;
  bool hidden = false;
  Rgba background;
};

enum class WindowEvent {
  kMinimise,
  kUnMinimise,
  kRestore,
  kShow,
  kHide,
  kFocus,
  kLostFocus,
};
const char* WindowEventName(WindowEvent e);

// What a backend's window can do; used on the UI thread only.
class NativeWindow {
 public:
  virtual ~NativeWindow() = default;
  virtual void Show() = 0;
  virtual void Hide() = 0;
  virtual void Focus() = 0;
  // Destroys the window; no events follow.
  virtual void Destroy() = 0;
};

class Application;

class Window {
 public:
  Window(Application& app, uint64_t id, WindowOptions options);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  [[nodiscard]] const std::string& Name() const { return options_.name; }
  [[nodiscard]] const WindowOptions& Options() const { return options_; }
  [[nodiscard]] uint64_t Id() const { return id_; }

  // Each waits until the UI thread has carried it out (before the event loop
  // runs: until it starts, except on the thread that will run it).
  void Show();
  void Hide();
  void Focus();
  // Destroys the window; the handle stays valid but does nothing more.
  void Close();
  [[nodiscard]] bool IsVisible() const { return visible_.load(); }
  [[nodiscard]] bool IsClosed() const { return closed_.load(); }

  // Handlers run on the shell's event thread, in subscription order.
  void On(WindowEvent event, std::function<void()> handler);

 private:
  friend class Application;
  // UI thread.
  void Attach(std::unique_ptr<NativeWindow> native);
  void ApplyVisibility();
  void NativeEvent(WindowEvent e);
  void Dispatch(WindowEvent e);

  Application& app_;
  const uint64_t id_;
  const WindowOptions options_;
  std::unique_ptr<NativeWindow> native_;  // UI thread
  bool want_visible_ = false;             // UI thread
  std::atomic<bool> visible_{false};
  std::atomic<bool> closed_{false};
  Mutex handlers_mu_;
  std::vector<std::pair<WindowEvent, std::function<void()>>> handlers_ GUARDED_BY(handlers_mu_);
};

}  // namespace orv::shell
