/*
 * Runs the desktop process on two threads of its own: the UI thread, which runs the backend's loop
 * and touches the native windows, and an event thread, which runs callbacks one by one from a
 * queue. Calls from other threads are posted to the UI thread and wait on loop_cv_ until the work
 * is done or the loop has ended. Window, tray and notification events go the other way: the
 * backend reports them, the handler is copied under a lock and then queued. mu_ guards the
 * windows, tray and loop flags, events_mu_ the queue and closing_; the two are never held
 * together. Create comes before Run, on the same thread.
 */
#include "shell/application.h"

#include <algorithm>
#include <atomic>

#include "base/fs.h"
#include "base/log.h"
#include "base/strings.h"
#include "net/url.h"

namespace orv::shell {

const Error ErrHandedToFirstInstance = Error::Kind("the running launcher took over this start");

// The constructing thread is taken as the UI thread for good. options_ is declared before
// backend_, so it is filled first and the backend can be moved out of it; options_.backend is null
// from then on.
Application::Application(ApplicationOptions options)
    : options_(std::move(options)), backend_(std::move(options_.backend)), main_thread_(std::this_thread::get_id()) {}

// Takes the single-instance lock before starting any thread or the bridge, so a start that is
// handed over leaves early. An early return destroys the half-built object, which is why the
// destructor checks for a missing bridge, thread and lock.
Result<std::unique_ptr<Application>> Application::Create(ApplicationOptions options) {
  if (!options.backend) return Fail("application: no backend");
  std::unique_ptr<Application> app(new Application(std::move(options)));
  Application* self = app.get();

  if (!self->options_.single_instance_id.empty()) {
    std::string dir = self->options_.runtime_dir;
    if (dir.empty()) {
      auto d = DefaultRuntimeDir();
      if (!d) return Fail(d.error());
      dir = *d;
    }
    // Filled before Acquire because this is what an already running first process receives. An
    // unreadable working directory is left empty and does not stop the start.
    SecondStart start;
    start.Args = self->options_.args;
    if (auto cwd = CurrentDir(); cwd) start.WorkingDirectory = *cwd;
    // A start that arrives before the event thread exists waits in events_.
    auto lock = SingleInstanceLock::Acquire(self->options_.single_instance_id, dir, start,
                                            [self](SecondStart s) { return self->TakeSecondStart(std::move(s)); });
    if (!lock) return Fail(lock.error());
    if ((*lock)->GetOutcome() == SingleInstanceLock::Outcome::kHandedOver) return Fail(ErrHandedToFirstInstance);
    self->single_instance_ = std::move(*lock);
  }

  self->event_thread_ = std::jthread([self](std::stop_token stop) { self->EventLoop(stop); });
  self->backend_->SetHost(self);
  BridgeOptions bo;
  // The bridge keeps a pointer into options_ and a raw self. Both hold because the object lives on
  // the heap and is never moved, and the destructor stops the bridge first.
  bo.assets = &self->options_.assets;
  bo.bindings = self->options_.bindings;
  bo.shell_op = [self](std::string_view op, const JsonValue& request) { return self->ShellOp(op, request); };
  auto bridge = Bridge::Start(std::move(bo));
  if (!bridge) return Fail(bridge.error());
  self->bridge_ = std::move(*bridge);
  return app;
}

// The order matters: refuse new starts, stop the bridge, release waiting callers, and only then
// join the event thread.
Application::~Application() {
  StopTakingSecondStarts();
  if (bridge_) bridge_->Stop();
  {
    MutexLock lock(mu_);
    // Also covers a Run that returned early or was never called. Without it, a callback waiting
    // for the UI thread would never return and the join below would hang.
    loop_finished_ = true;
    loop_cv_.NotifyAll();
  }
  if (event_thread_.joinable()) {
    event_thread_.request_stop();
    event_thread_.join();
  }
  if (OnUiThread()) {
    // Not under the lock: a window's end calls back into FindWindow.
    std::vector<Window*> all;
    {
      MutexLock lock(mu_);
      for (auto& w : windows_) all.push_back(w.get());
    }
    for (Window* w : all) {
      if (w->native_) w->native_->Destroy();
      w->native_.reset();
    }
  }
  single_instance_.reset();
  // Clears the global only if it still points here, so a frontend set later is kept.
  if (CurrentFrontend() == this) SetCurrentFrontend(nullptr);
}

bool Application::OnUiThread() const { return std::this_thread::get_id() == main_thread_; }

Status Application::Run() {
  {
    MutexLock lock(mu_);
    // A Quit that came before Run would otherwise be lost, as there was no loop to end yet.
    if (quit_requested_) return {};
    loop_running_ = true;
  }
  backend_->RunLoop();
  // Repeated here because the loop may end without Quit having been called.
  StopTakingSecondStarts();
  MutexLock lock(mu_);
  loop_running_ = false;
  loop_finished_ = true;
  loop_cv_.NotifyAll();
  return {};
}

void Application::Quit() {
  {
    MutexLock lock(mu_);
    quit_requested_ = true;
  }
  StopTakingSecondStarts();
  backend_->QuitLoop();
}

bool Application::TakeSecondStart(SecondStart start) {
  MutexLock lock(events_mu_);
  // Tested under the same lock as the push, so a start is either queued before closing_ is set or
  // refused, with nothing in between.
  if (closing_) return false;
  // Taken starts are run by the event thread even while the application
  // ends: it drains its queue before it is joined.
  events_.push_back([this, start = std::move(start)] {
    if (options_.on_second_instance) options_.on_second_instance(start);
  });
  events_cv_.NotifyAll();
  return true;
}

// Called from Quit, Run and the destructor, so closing twice is normal. Close runs after
// events_mu_ is released, so a TakeSecondStart under way can still get the lock and answer.
void Application::StopTakingSecondStarts() {
  {
    MutexLock lock(events_mu_);
    closing_ = true;
  }
  if (single_instance_) single_instance_->Close();
}

// Must not be called with mu_ held: the finishing step below locks it, as do several tasks. On the
// UI thread the task runs directly, since waiting there would block the loop that has to run it.
void Application::RunOnUiThread(const std::function<void()>& task) {
  if (OnUiThread()) {
    task();
    return;
  }
  struct Done {
    bool done = false;
  };
  // Shared, because the waiter may leave when the loop ends while the posted task still holds the
  // state.
  auto state = std::make_shared<Done>();
  backend_->Post([this, state, &task] {
    task();
    MutexLock lock(mu_);
    state->done = true;
    loop_cv_.NotifyAll();
  });
  MutexLock lock(mu_);
  // Can return without the task having run, once the loop has finished. Callers therefore preset
  // the result they want in that case, such as the null in NewWindow or the error in OpenUrl.
  loop_cv_.Wait(mu_, [&]() REQUIRES(mu_) { return state->done || loop_finished_; });
}

// Returns null if the loop ended before the window was made. The pointer stays valid as long as
// the Application, because closed windows are marked and never removed from windows_.
Window* Application::NewWindow(WindowOptions options) {
  Window* created = nullptr;
  RunOnUiThread([&] {
    std::unique_ptr<Window> w;
    {
      MutexLock lock(mu_);
      w = std::make_unique<Window>(*this, next_window_id_++, std::move(options));
    }
    // mu_ is free here, so the backend may call host methods that look up windows.
    w->Attach(backend_->CreateWindow(w->Id(), w->Options()));
    w->want_visible_ = !w->Options().hidden;
    Window* raw = w.get();
    {
      MutexLock lock(mu_);
      windows_.push_back(std::move(w));
    }
    // Posted rather than called, so want_visible_ is read later. With NewWindow and Hide in one
    // task, it is already false when this runs and nothing is shown.
    backend_->Post([raw] { raw->ApplyVisibility(); });
    created = raw;
  });
  return created;
}

Window* Application::WindowByName(const std::string& name) {
  MutexLock lock(mu_);
  // Newest first, skipping closed ones: after "main" was closed and created again, the search
  // finds the new window and not the old entry.
  for (auto it = windows_.rbegin(); it != windows_.rend(); ++it) {
    if ((*it)->Name() == name && !(*it)->IsClosed()) return it->get();
  }
  return nullptr;
}

// Also returns closed windows; callers that care must check IsClosed.
Window* Application::FindWindow(uint64_t id) {
  MutexLock lock(mu_);
  for (auto& w : windows_) {
    if (w->Id() == id) return w.get();
  }
  return nullptr;
}

void Application::Hide() {
  std::vector<Window*> all;
  {
    MutexLock lock(mu_);
    for (auto& w : windows_) all.push_back(w.get());
  }
  // Outside the lock, because each Hide goes through RunOnUiThread, which takes mu_ itself.
  for (Window* w : all) w->Hide();
}

void Application::SetTray(TrayOptions options) {
  {
    MutexLock lock(mu_);
    // Stored before the backend shows the tray, so the first click already finds its action.
    tray_ = options;
  }
  RunOnUiThread([&] { backend_->SetTray(options); });
}

void Application::MessageDialog(const std::string& title, const std::string& message) {
  auto done = std::make_shared<bool>(false);
  auto finish = [this, done] {
    MutexLock lock(mu_);
    *done = true;
    loop_cv_.NotifyAll();
  };
  if (OnUiThread()) {
    // The UI thread cannot wait for itself; the dialog stays up on its own.
    backend_->MessageDialog(title, message, finish);
    return;
  }
  // Captures copies, since the caller may return at the loop's end and take its arguments with it.
  backend_->Post([this, title, message, finish] { backend_->MessageDialog(title, message, finish); });
  MutexLock lock(mu_);
  loop_cv_.Wait(mu_, [&]() REQUIRES(mu_) { return *done || loop_finished_; });
}

std::optional<std::string> Application::ChooseFolder(const FolderDialogOptions& options) {
  // Waiting here would block the loop the dialog needs, so a call on the UI thread gets no folder
  // at once.
  if (OnUiThread()) return std::nullopt;
  struct State {
    bool done = false;
    std::optional<std::string> path;
  };
  auto state = std::make_shared<State>();
  backend_->Post([this, options, state] {
    backend_->ChooseFolder(options, [this, state](std::optional<std::string> path) {
      MutexLock lock(mu_);
      state->path = std::move(path);
      state->done = true;
      loop_cv_.NotifyAll();
    });
  });
  MutexLock lock(mu_);
  loop_cv_.Wait(mu_, [&]() REQUIRES(mu_) { return state->done || loop_finished_; });
  // Copied while mu_ is still held, as a late answer from the dialog could write the path.
  return state->path;
}

std::optional<std::string> Application::PickFolder(std::string_view title, std::string_view start_folder) {
  return ChooseFolder(FolderDialogOptions{std::string(title), std::string(start_folder), true});
}

std::optional<ScreenSize> Application::PrimaryScreenSize() {
  std::optional<ScreenSize> size;
  RunOnUiThread([&] { size = backend_->PrimaryScreenSize(); });
  return size;
}

Status Application::OpenUrl(const std::string& url) {
  auto parsed = net::ParseUrl(url);
  if (!parsed) return Fail(Errorf("cannot open {}: {}", Quote(url), parsed.error()));
  const std::string scheme = ToLower(parsed->scheme);
  // Only web and mail addresses: a page must not start arbitrary handlers.
  if (scheme != "http" && scheme != "https" && scheme != "mailto") {
    return Fail(Errorf("cannot open {}: only http, https and mailto addresses open", Quote(url)));
  }
  Status result = Fail("the event loop has ended");
  RunOnUiThread([&] { result = backend_->OpenUrl(url); });
  return result;
}

void Application::EmitRaw(std::string_view event, std::string data_json) {
  // Events raised before Create has started the bridge are dropped.
  if (bridge_) bridge_->Emit(event, data_json);
}

std::optional<std::string> Application::ClipboardText() {
  std::optional<std::string> text;
  RunOnUiThread([&] { text = backend_->ClipboardText(); });
  return text;
}

// Needs the bridge, so it is valid only after Create. Path "/" and window "main" give the origin,
// then "/#token=<token>&window=main". Browsers do not send the fragment to a server, and escaping
// keeps an "&" in the name from starting a new field.
std::string Application::PageUrl(const std::string& path, const std::string& window_name) const {
  return bridge_->Origin() + path + "#token=" + bridge_->Token() + "&window=" + net::QueryEscape(window_name);
}

std::string Application::WindowUrl(const WindowOptions& options) const { return PageUrl(options.url, options.name); }

// Does not look at closing_: only second starts are refused while the application ends.
void Application::PostEvent(std::function<void()> fn) {
  MutexLock lock(events_mu_);
  events_.push_back(std::move(fn));
  events_cv_.NotifyAll();
}

void Application::EventLoop(std::stop_token stop) {
  while (true) {
    std::function<void()> fn;
    {
      MutexLock lock(events_mu_);
      // Wait has to return true while events remain, even after a stop request, or starts already
      // taken would be lost. False means stopped with an empty queue.
      if (!events_cv_.Wait(events_mu_, stop, [&]() REQUIRES(events_mu_) { return !events_.empty(); })) return;
      fn = std::move(events_.front());
      events_.pop_front();
    }
    // Run without the lock, so a callback can post further events. A callback that blocks holds
    // back all later ones.
    fn();
  }
}

void Application::OnNativeWindowEvent(uint64_t window_id, WindowEvent e) {
  if (Window* w = FindWindow(window_id)) w->NativeEvent(e);
}

void Application::OnNativeWindowClosed(uint64_t window_id) {
  Window* w = FindWindow(window_id);
  // Window::Close sets closed_ before it destroys the native window, so a report caused by that is
  // ignored here and WindowClosed runs once.
  if (w == nullptr || w->IsClosed()) return;
  w->closed_ = true;
  w->visible_ = false;
  w->native_.reset();
  WindowClosed(*w);
}

void Application::WindowClosed(Window& /*closed*/) {
  EmitShellEvent("shell:desktop", "null");
  if (!options_.quit_on_last_window_closed) return;
  bool any_open = false;
  {
    MutexLock lock(mu_);
    // Closed windows are still in the list, so its size says nothing. A hidden window counts as
    // open and keeps the application running.
    any_open = std::any_of(windows_.begin(), windows_.end(), [](const auto& w) { return !w->IsClosed(); });
  }
  if (!any_open) Quit();
}

void Application::OnTrayClick() {
  std::function<void()> fn;
  {
    MutexLock lock(mu_);
    fn = tray_.on_click;
  }
  if (fn) PostEvent(fn);
}

void Application::OnTrayItem(size_t index) {
  std::function<void()> fn;
  {
    MutexLock lock(mu_);
    // The menu may have been replaced since the click; index 2 in a menu of two items does
    // nothing.
    if (index < tray_.menu.size()) fn = tray_.menu[index].action;
  }
  if (fn) PostEvent(fn);
}

void Application::Notify(const Notification& n) { backend_->Notify(n); }

void Application::SetNotificationClickHandler(std::function<void()> handler) {
  MutexLock lock(mu_);
  on_notification_click_ = std::move(handler);
}

void Application::OnNotificationClick() {
  std::function<void()> fn;
  {
    MutexLock lock(mu_);
    fn = on_notification_click_;
  }
  if (fn) PostEvent(fn);
}

void Application::EmitShellEvent(std::string_view name, std::string data_json) {
  if (bridge_) bridge_->Emit(name, data_json);
}

// Answers a page's request with JSON text, "null" where there is nothing to return. Operations not
// named here go to the backend.
Result<std::string> Application::ShellOp(std::string_view op, const JsonValue& request) {
  // A missing field and one that is not a string both read as empty text.
  auto text = [&](std::string_view key) -> std::string {
    auto v = request.Find(key);
    return v && v->kind() == JsonValue::Kind::kString ? std::string(v->AsString()) : std::string();
  };
  if (op == "quit") {
    Quit();
    return std::string("null");
  }
  if (op == "hide") {
    Hide();
    return std::string("null");
  }
  if (op == "openurl") {
    if (auto s = OpenUrl(text("url")); !s) return Fail(s.error());
    return std::string("null");
  }
  if (op == "painted") {
    // A page's first frame is on the screen: the start-up trace's end points.
    TraceStartup(fmt::format("first paint of {}", text("window")));
    backend_->OnPagePainted(text("window"));
    // The page's own share: what came before its navigation started was the
    // web view's process starting.
    if (auto page = request.Find("page"); page && page->AsInt64()) {
      Logf("[startup] page of {}: {} ms from its navigation's start to its first paint", text("window"),
           *page->AsInt64());
    }
    return std::string("null");
  }
  if (op == "window") {
    // Where the backend reports native window events itself, the page's reports would only repeat
    // them.
    if (!backend_->TakesPageWindowReports()) return std::string("null");
    Window* w = WindowByName(text("window"));
    // Reports for unknown, closed or hidden windows are dropped without an error.
    if (w == nullptr || !w->IsVisible()) return std::string("null");
    const std::string event = text("event");
    if (event == "focus") {
      w->NativeEvent(WindowEvent::kFocus);
    } else if (event == "blur") {
      w->NativeEvent(WindowEvent::kLostFocus);
    } else if (event == "hidden") {
      // Only tells the handlers; visible_ stays true, so the later "visible" report still passes
      // the check above.
      w->NativeEvent(WindowEvent::kMinimise);
    } else if (event == "visible") {
      w->NativeEvent(WindowEvent::kUnMinimise);
    } else {
      return Fail(Errorf("unknown window report {}", Quote(event)));
    }
    return std::string("null");
  }
  return backend_->DesktopOp(op, request);
}

// --- Window ----------------------------------------------------------------------

const char* WindowEventName(WindowEvent e) {
  switch (e) {
    case WindowEvent::kMinimise:
      return "WindowMinimise";
    case WindowEvent::kUnMinimise:
      return "WindowUnMinimise";
    case WindowEvent::kRestore:
      return "WindowRestore";
    case WindowEvent::kShow:
      return "WindowShow";
    case WindowEvent::kHide:
      return "WindowHide";
    case WindowEvent::kFocus:
      return "WindowFocus";
    case WindowEvent::kLostFocus:
      return "WindowLostFocus";
  }
  return "?";
}

Window::Window(Application& app, uint64_t id, WindowOptions options)
    : app_(app), id_(id), options_(std::move(options)) {}

Window::~Window() = default;

void Window::Attach(std::unique_ptr<NativeWindow> native) { native_ = std::move(native); }

// Brings the native window in line with want_visible_; UI thread only. When both flags agree
// nothing happens, so a second Show sends no second event.
void Window::ApplyVisibility() {
  if (closed_ || !native_) return;
  if (want_visible_ && !visible_) {
    native_->Show();
    visible_ = true;
    Dispatch(WindowEvent::kShow);
    app_.EmitShellEvent("shell:desktop", "null");
  } else if (!want_visible_ && visible_) {
    native_->Hide();
    visible_ = false;
    Dispatch(WindowEvent::kHide);
    app_.EmitShellEvent("shell:desktop", "null");
  }
}

void Window::Show() {
  app_.RunOnUiThread([this] {
    want_visible_ = true;
    ApplyVisibility();
  });
}

void Window::Hide() {
  app_.RunOnUiThread([this] {
    want_visible_ = false;
    ApplyVisibility();
  });
}

void Window::Focus() {
  app_.RunOnUiThread([this] {
    if (!closed_ && native_) native_->Focus();
  });
}

void Window::Close() {
  app_.RunOnUiThread([this] {
    if (closed_) return;
    // Set before Destroy, so a close report from the backend during it finds the window already
    // closed.
    closed_ = true;
    visible_ = false;
    if (native_) native_->Destroy();
    native_.reset();
    app_.WindowClosed(*this);
  });
}

void Window::On(WindowEvent event, std::function<void()> handler) {
  MutexLock lock(handlers_mu_);
  handlers_.emplace_back(event, std::move(handler));
}

void Window::NativeEvent(WindowEvent e) { Dispatch(e); }

// Copies the matching handlers in the order they were added and queues them as one event, so no
// other event runs between them. A handler added after this point misses the current event, and
// handlers may call On, since handlers_mu_ is not held while they run.
void Window::Dispatch(WindowEvent e) {
  std::vector<std::function<void()>> run;
  {
    MutexLock lock(handlers_mu_);
    for (const auto& [ev, fn] : handlers_) {
      if (ev == e) run.push_back(fn);
    }
  }
  if (run.empty()) return;
  app_.PostEvent([run = std::move(run)] {
    for (const auto& fn : run) fn();
  });
}

}  // namespace orv::shell
