/*
 * Stands in for a desktop without any display: windows, dialogs, notifications, the tray and the
 * clipboard are plain records in memory. Each change to what the desktop shows sends the host a
 * "shell:desktop" event without details, and the "desktop" operation then returns the whole state
 * as JSON. What a person does there comes back through DesktopOp, which updates the records and
 * calls the host or posts a dialog's callback to the task loop. One mutex guards the loop's queue
 * and another the records. SetHost must come before windows are created or operations handled,
 * since those use the host unchecked.
 */
#include "shell/headless_backend.h"

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <map>

#include "base/fields.h"
#include "base/json.h"
#include "base/log.h"
#include "base/strings.h"
#include "base/sync.h"

namespace orv::shell {
namespace {

struct DesktopWindow {
  std::string Id;
  std::string Name;
  std::string Title;
  int Width = 0;
  int Height = 0;
  std::string Url;
  bool Visible = false;
  bool Frameless = false;
  std::string Background;
  // Stacking order: the window with the larger number was shown or focused later, and 0 means
  // neither has happened yet.
  int64_t Raised = 0;
};
constexpr auto Describe(std::type_identity<DesktopWindow>) {
  return record("DesktopWindow", field("id", &DesktopWindow::Id), field("name", &DesktopWindow::Name),
                field("title", &DesktopWindow::Title), field("width", &DesktopWindow::Width),
                field("height", &DesktopWindow::Height), field("url", &DesktopWindow::Url),
                field("visible", &DesktopWindow::Visible), field("frameless", &DesktopWindow::Frameless),
                field("background", &DesktopWindow::Background), field("raised", &DesktopWindow::Raised));
}

struct DesktopDialog {
  std::string Id;
  std::string Kind;  // "message" or "folder"
  std::string Title;
  std::string Message;
  std::string StartFolder;
};
constexpr auto Describe(std::type_identity<DesktopDialog>) {
  return record("DesktopDialog", field("id", &DesktopDialog::Id), field("kind", &DesktopDialog::Kind),
                field("title", &DesktopDialog::Title), field("message", &DesktopDialog::Message),
                field("startFolder", &DesktopDialog::StartFolder));
}

// A desktop notification as the desktop page draws it, until it is clicked.
struct DesktopNotification {
  std::string Id;
  std::string Title;
  std::string Body;
};
constexpr auto Describe(std::type_identity<DesktopNotification>) {
  return record("DesktopNotification", field("id", &DesktopNotification::Id),
                field("title", &DesktopNotification::Title), field("body", &DesktopNotification::Body));
}

// A snapshot filled under the state lock and encoded after the lock is released.
struct DesktopState {
  int ScreenWidth = 0;
  int ScreenHeight = 0;
  bool HasTray = false;
  std::string TrayLabel;
  std::vector<std::string> TrayMenu;
  std::vector<DesktopWindow> Windows;
  std::vector<DesktopDialog> Dialogs;
  std::vector<DesktopNotification> Notifications;
};
constexpr auto Describe(std::type_identity<DesktopState>) {
  return record("DesktopState", field("screenWidth", &DesktopState::ScreenWidth),
                field("screenHeight", &DesktopState::ScreenHeight), field("hasTray", &DesktopState::HasTray),
                field("trayLabel", &DesktopState::TrayLabel), field("trayMenu", &DesktopState::TrayMenu),
                field("windows", &DesktopState::Windows), field("dialogs", &DesktopState::Dialogs),
                field("notifications", &DesktopState::Notifications));
}

// Takes "1280x720" as 1280 by 720. With a missing part, a non-number or a size of zero or less, as
// in "1280" or "0x720", the whole value is ignored and 1920 by 1080 stands.
ScreenSize ScreenFromEnvironment() {
  ScreenSize s{1920, 1080};
  const char* v = std::getenv("ORVANTA_HEADLESS_SCREEN");
  if (v == nullptr) return s;
  auto parts = Split(v, "x");
  if (parts.size() != 2) return s;
  auto w = ParseInt32(parts[0]);
  auto h = ParseInt32(parts[1]);
  if (w && h && *w > 0 && *h > 0) s = ScreenSize{*w, *h};
  return s;
}

class HeadlessBackend;

// Counted in bytes, not characters: 65536 bytes are accepted, one more is refused.
constexpr size_t kMaxClipboardBytes = 64 * 1024;
// A desktop keeps a handful on screen; older ones make room.
constexpr size_t kMaxNotifications = 5;

// A handle holding only the id; the record itself lives in the backend, which must outlive the
// handle. After Destroy, the other calls find no record and change nothing.
class HeadlessWindow final : public NativeWindow {
 public:
  HeadlessWindow(HeadlessBackend& backend, uint64_t id) : backend_(backend), id_(id) {}
  void Show() override;
  void Hide() override;
  void Focus() override;
  void Destroy() override;

 private:
  HeadlessBackend& backend_;
  uint64_t id_;
};

class HeadlessBackend final : public Backend {
 public:
  // A screen given in the options wins over the environment.
  explicit HeadlessBackend(HeadlessOptions options) : screen_(options.screen.value_or(ScreenFromEnvironment())) {}

  std::string Name() const override { return "headless"; }
  void SetHost(BackendHost* host) override { host_ = host; }

  // Runs tasks one at a time, in the order posted, on the calling thread. Tasks posted before the
  // loop starts are kept and run first.
  void RunLoop() override {
    MutexLock lock(mu_);
    quit_ = false;
    while (true) {
      cv_.Wait(mu_, [&]() REQUIRES(mu_) { return quit_ || !tasks_.empty(); });
      // Quitting is checked before the queue, so tasks still waiting at that moment are dropped
      // below rather than run.
      if (quit_) break;
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      // The lock is released while the task runs, so that the task itself can call Post or
      // QuitLoop, which take the same mutex.
      lock.Unlock();
      task();
      lock.Lock();
    }
    tasks_.clear();
  }

  void QuitLoop() override {
    MutexLock lock(mu_);
    quit_ = true;
    cv_.NotifyAll();
  }

  void Post(std::function<void()> task) override {
    MutexLock lock(mu_);
    tasks_.push_back(std::move(task));
    cv_.NotifyAll();
  }

  // The new record starts hidden and unraised; it becomes visible only through Show on the
  // returned handle.
  std::unique_ptr<NativeWindow> CreateWindow(uint64_t id, const WindowOptions& options) override {
    DesktopWindow w;
    w.Id = std::to_string(id);
    w.Name = options.name;
    w.Title = options.title;
    w.Width = options.width;
    w.Height = options.height;
    w.Url = host_->WindowUrl(options);
    w.Frameless = options.frameless;
    // The alpha byte is scaled to the 0 to 1 range that CSS uses: 255 gives 1 and 51 gives 0.2.
    w.Background = fmt::format("rgba({},{},{},{})", options.background.r, options.background.g, options.background.b,
                               options.background.a / 255.0);
    {
      MutexLock lock(state_mu_);
      windows_[id] = std::move(w);
    }
    // Called after the block has released state_mu_, so a host that reacts by asking for the
    // desktop at once can take that lock.
    Changed();
    return std::make_unique<HeadlessWindow>(*this, id);
  }

  void SetTray(const TrayOptions& options) override {
    {
      MutexLock lock(state_mu_);
      has_tray_ = true;
      tray_label_ = options.label;
      tray_menu_.clear();
      // The labels keep the order of options.menu, and the old menu was cleared first, so a second
      // call replaces it instead of adding to it.
      for (const auto& item : options.menu) tray_menu_.push_back(item.label);
    }
    Changed();
  }

  void Notify(const Notification& n) override {
    {
      MutexLock lock(state_mu_);
      Logf("[shell] notification: {}: {}", n.Title, n.Body);
      notifications_.push_back(DesktopNotification{std::to_string(++notification_counter_), n.Title, n.Body});
      // One is added per call, so removing one is enough to hold the limit: when the sixth
      // arrives, the first goes.
      if (notifications_.size() > kMaxNotifications) notifications_.erase(notifications_.begin());
    }
    Changed();
  }

  void MessageDialog(const std::string& title, const std::string& message, std::function<void()> done) override {
    // Message and folder dialogs share one callback type; this wrapper drops the path, which means
    // nothing for a message.
    AddDialog(DesktopDialog{{}, "message", title, message, {}},
              [done = std::move(done)](std::optional<std::string>) { done(); });
  }

  void ChooseFolder(const FolderDialogOptions& options, std::function<void(std::optional<std::string>)> done) override {
    AddDialog(DesktopDialog{{}, "folder", options.title, {}, options.start_folder}, std::move(done));
  }

  // What the desktop page last put on the clipboard, as a person copying text
  // would; nothing until then.
  std::optional<std::string> ClipboardText() override {
    MutexLock lock(state_mu_);
    return clipboard_;
  }
  std::optional<ScreenSize> PrimaryScreenSize() override { return screen_; }

  Status OpenUrl(const std::string& url) override {
    // The browser that shows the desktop opens it.
    auto data = EncodeJson(std::vector<std::string>{url});
    // The address travels as a JSON array with one string in it.
    if (data) host_->EmitShellEvent("shell:openurl", *data);
    Logf("[shell] open in browser: {}", url);
    return {};
  }

  bool TakesPageWindowReports() const override { return true; }

  // Answers with JSON text, which is "null" for operations that have nothing to return. Requests
  // are checked before anything is changed, so a failed operation leaves the records as they were.
  Result<std::string> DesktopOp(std::string_view op, const JsonValue& request) override {
    if (op == "desktop") {
      DesktopState s;
      {
        MutexLock lock(state_mu_);
        s.ScreenWidth = screen_.width;
        s.ScreenHeight = screen_.height;
        s.HasTray = has_tray_;
        s.TrayLabel = tray_label_;
        s.TrayMenu = tray_menu_;
        // Windows are listed by ascending id, not by stacking; the raised number carries the
        // stacking.
        for (const auto& [id, w] : windows_) s.Windows.push_back(w);
        for (const auto& [id, d] : dialogs_) s.Dialogs.push_back(d.view);
        s.Notifications = notifications_;
      }
      return EncodeJson(s);
    }
    if (op == "tray-click") {
      host_->OnTrayClick();
      return std::string("null");
    }
    if (op == "tray-item") {
      auto index = request.Find("index");
      // Negative values are refused before the cast below, which would turn -1 into a huge index.
      if (!index || !index->AsInt64() || *index->AsInt64() < 0) return Fail("tray-item needs an index");
      host_->OnTrayItem(static_cast<size_t>(*index->AsInt64()));
      return std::string("null");
    }
    if (op == "notification-click" || op == "notification-close") {
      auto id = request.Find("id");
      if (!id || id->kind() != JsonValue::Kind::kString) return Fail(Errorf("{} needs an id", op));
      {
        MutexLock lock(state_mu_);
        auto it = std::find_if(notifications_.begin(), notifications_.end(),
                               [&](const DesktopNotification& n) { return n.Id == id->AsString(); });
        // Also the answer for a notification already clicked, closed or pushed out by a newer one,
        // so the host hears of each at most once.
        if (it == notifications_.end()) return Fail("no such notification");
        notifications_.erase(it);
      }
      Changed();
      // Closing only removes the record; a click is also passed on to the host, once the lock is
      // released.
      if (op == "notification-click") host_->OnNotificationClick();
      return std::string("null");
    }
    if (op == "clipboard") {
      auto text = request.Find("text");
      if (!text || text->kind() != JsonValue::Kind::kString) return Fail("clipboard needs a text");
      if (text->AsString().size() > kMaxClipboardBytes) return Fail("clipboard text too long");
      // No change event follows, as the clipboard is not part of the desktop state.
      MutexLock lock(state_mu_);
      clipboard_ = std::string(text->AsString());
      return std::string("null");
    }
    if (op == "dialog-done") {
      auto id = request.Find("id");
      auto path = request.Find("path");
      if (!id || id->kind() != JsonValue::Kind::kString) return Fail("dialog-done needs an id");
      std::optional<std::string> chosen;
      // A missing, empty or non-string path leaves the choice unset, which is how a folder dialog
      // reports that nothing was picked.
      if (path && path->kind() == JsonValue::Kind::kString && !path->AsString().empty()) {
        chosen = std::string(path->AsString());
      }
      std::function<void(std::optional<std::string>)> done;
      {
        MutexLock lock(state_mu_);
        auto it = dialogs_.find(std::string(id->AsString()));
        if (it == dialogs_.end()) return Fail("no such dialog");
        // Taking the callback and erasing the entry under one lock makes sure it is handed out
        // once; a repeated "dialog-done" for the same id fails above.
        done = std::move(it->second.done);
        dialogs_.erase(it);
      }
      Changed();
      // Posted so that the callback runs on the loop's thread, not on the thread that brought the
      // request, and with no lock held.
      Post([done = std::move(done), chosen] { done(chosen); });
      return std::string("null");
    }
    return Fail(Errorf("unknown shell operation {}", Quote(op)));
  }

  // Window state, changed on the UI thread.
  void SetVisible(uint64_t id, bool visible) {
    {
      MutexLock lock(state_mu_);
      auto it = windows_.find(id);
      if (it == windows_.end()) return;
      it->second.Visible = visible;
      // Showing also brings the window to the top; hiding keeps its old number.
      if (visible) it->second.Raised = ++raise_counter_;
    }
    Changed();
  }
  // Changes the stacking only: a hidden window stays hidden.
  void Raise(uint64_t id) {
    {
      MutexLock lock(state_mu_);
      auto it = windows_.find(id);
      if (it == windows_.end()) return;
      it->second.Raised = ++raise_counter_;
    }
    Changed();
  }
  void Remove(uint64_t id) {
    {
      MutexLock lock(state_mu_);
      windows_.erase(id);
    }
    Changed();
  }

 private:
  // The view is what the page gets to see; the callback stays here until the dialog is answered.
  struct Dialog {
    DesktopDialog view;
    std::function<void(std::optional<std::string>)> done;
  };

  // Returns at once, without waiting for an answer. The id is assigned here, which is why callers
  // leave it empty.
  void AddDialog(DesktopDialog view, std::function<void(std::optional<std::string>)> done) {
    {
      MutexLock lock(state_mu_);
      view.Id = std::to_string(++dialog_counter_);
      Logf("[shell] dialog {}: {}", view.Title, view.Message);
      dialogs_[view.Id] = Dialog{view, std::move(done)};
    }
    Changed();
  }

  // Must be called without state_mu_ held. Before SetHost there is nobody to tell, and the change
  // is only recorded.
  void Changed() {
    if (host_ != nullptr) host_->EmitShellEvent("shell:desktop", "null");
  }

  BackendHost* host_ = nullptr;
  // Const after construction, so PrimaryScreenSize reads it without a lock.
  const ScreenSize screen_;

  // Guards the task queue and the quit flag only. No method holds this and state_mu_ together, so
  // the two have no locking order to keep.
  Mutex mu_;
  CondVar cv_;
  std::deque<std::function<void()>> tasks_ GUARDED_BY(mu_);
  bool quit_ GUARDED_BY(mu_) = false;

  Mutex state_mu_;
  std::map<uint64_t, DesktopWindow> windows_ GUARDED_BY(state_mu_);
  std::map<std::string, Dialog> dialogs_ GUARDED_BY(state_mu_);
  // Incremented before use, so the first raise gets 1 and differs from the 0 of a window never
  // raised.
  int64_t raise_counter_ GUARDED_BY(state_mu_) = 0;
  int dialog_counter_ GUARDED_BY(state_mu_) = 0;
  std::vector<DesktopNotification> notifications_ GUARDED_BY(state_mu_);
  int64_t notification_counter_ GUARDED_BY(state_mu_) = 0;
  bool has_tray_ GUARDED_BY(state_mu_) = false;
  std::string tray_label_ GUARDED_BY(state_mu_);
  std::vector<std::string> tray_menu_ GUARDED_BY(state_mu_);
  std::optional<std::string> clipboard_ GUARDED_BY(state_mu_);
};

void HeadlessWindow::Show() { backend_.SetVisible(id_, true); }
void HeadlessWindow::Hide() { backend_.SetVisible(id_, false); }
void HeadlessWindow::Focus() { backend_.Raise(id_); }
void HeadlessWindow::Destroy() { backend_.Remove(id_); }

}  // namespace

std::unique_ptr<Backend> NewHeadlessBackend(HeadlessOptions options) {
  return std::make_unique<HeadlessBackend>(std::move(options));
}

}  // namespace orv::shell
