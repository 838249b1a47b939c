#include "shell/gtk/gtk_backend.h"

#include <dirent.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <limits>
#include <mutex>
#include <vector>

#include "base/fs.h"
#include "base/log.h"
#include "base/settings.h"
#include "base/strings.h"
#include "base/sync.h"
#include "platform/system/process.h"
#include "shell/gtk/renderer_choice.h"

namespace orv::shell {
namespace {

using Task = std::function<void()>;

gboolean RunTask(gpointer data) {
  // Takes over the Task that Post allocated, so it is freed on return.
  std::unique_ptr<Task> task(static_cast<Task*>(data));
  (*task)();
  // Removes the idle source; if it stayed, the next round would run a freed task.
  return G_SOURCE_REMOVE;
}

gboolean QuitMain(gpointer) {
  // gtk_main_quit is only valid inside gtk_main. A quit dispatched elsewhere, such as by the drain
  // in ~GtkBackend, does nothing.
  if (gtk_main_level() > 0) gtk_main_quit();
  return G_SOURCE_REMOVE;
}

class GtkBackend;

class GtkNativeWindow final : public NativeWindow {
 public:
  GtkNativeWindow(GtkBackend& backend, uint64_t id, const WindowOptions& options, const std::string& url,
                  WebKitWebContext* context);
  ~GtkNativeWindow() override { Destroy(); }
  void Show() override;
  void Hide() override { gtk_widget_hide(window_); }
  void Focus() override { gtk_window_present(GTK_WINDOW(window_)); }
  void Destroy() override;

  const std::string& Name() const { return options_.name; }
  // Its page reported its first frame on the screen. UI thread.
  void Painted();

 private:
  void CreateView(WebKitWebView* related);
  void ReplaceView();
  static gboolean OnShownPaintTimeout(gpointer self);
  static gboolean OnStateEvent(GtkWidget*, GdkEventWindowState* e, gpointer self);
  static gboolean OnFocusIn(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean OnFocusOut(GtkWidget*, GdkEvent*, gpointer self);
  static void OnDestroy(GtkWidget*, gpointer self);
  static gboolean OnButtonPress(GtkWidget*, GdkEventButton* e, gpointer self);
  static void OnScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* r, gpointer self);
  static gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType t, gpointer self);
  static void OnWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
  static gboolean OnContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
    return TRUE;
  }
  void Event(WindowEvent e);

  GtkBackend& backend_;
  const uint64_t id_;
  const std::string url_;
  const WindowOptions options_;
  WebKitWebContext* const context_;
  std::string origin_;
  GtkWidget* window_ = nullptr;
  GtkWidget* view_ = nullptr;
  // A view can stay blank for good once its window is shown, above all one
  // whose page loaded while the window was hidden: a window that has not
  // drawn a few seconds after its first show gets a new view, once.
  bool shown_ = false;
  bool painted_ = false;
  bool replaced_ = false;
  guint shown_paint_timer_ = 0;
  // The last button press on the page, for moving a frameless window.
  guint press_button_ = 0;
  gint press_x_ = 0, press_y_ = 0;
  guint32 press_time_ = 0;
};

// Children of this process that run one of WebKit's helper programs.
void EndHelperProcesses() {
  const pid_t self = ::getpid();
  std::vector<pid_t> helpers;
  if (DIR* proc = ::opendir("/proc")) {
    while (dirent* e = ::readdir(proc)) {
      // /proc also lists entries such as "meminfo"; a name that is not a number is no process.
      auto pid = ParseInt32(e->d_name);
      if (!pid) continue;
      // A process may end between the listing and this read; it is then skipped.
      auto stat = ReadFile(fmt::format("/proc/{}/stat", *pid));
      if (!stat) continue;
      // The program name stands in parentheses and may itself hold spaces or a ')', so fields are
      // counted from the last one. In "812 (a) b) S 640 1" the rest splits into "S", the state,
      // and "640", the parent's pid.
      const size_t close = stat->rfind(')');
      if (close == std::string::npos) continue;
      const auto fields = Split(std::string_view(*stat).substr(close + 2), " ");
      if (fields.size() < 2 || fields[1] != std::to_string(self)) continue;
      char exe[4096];
      // readlink adds no terminating zero, so the path is built from the returned length.
      const ssize_t n = ::readlink(fmt::format("/proc/{}/exe", *pid).c_str(), exe, sizeof exe - 1);
      if (n <= 0) continue;
      const std::string path(exe, static_cast<size_t>(n));
      if (path.find("/webkit2gtk-4.1/WebKit") != std::string::npos) helpers.push_back(*pid);
    }
    ::closedir(proc);
  }
  // The wait lasts until the helper has ended and also reaps it, so none is left as a zombie.
  for (pid_t pid : helpers) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
}

// What the renderer choice needs to watch the first window.
struct FirstPaintWatch {
  RendererChoice choice;
  std::string memory_file;
  guint timeout_ms = 5000;
};

std::string LevelText(RendererLevel level) {
  switch (level) {
    case RendererLevel::kDefault:
      return "WebKit's default renderer";
    case RendererLevel::kFallback:
      return "shared memory";
    case RendererLevel::kFallbackWithoutCompositing:
      return "shared memory without compositing";
  }
  return "?";
}

class GtkBackend final : public Backend {
 public:
  explicit GtkBackend(FirstPaintWatch watch) : watch_(std::move(watch)) {
    // Website data lives in memory only: nothing of the pages is written to
    // the user's folders, and every run starts clean.
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
    // The web views load only the loopback bridge: a system proxy would get
    // the run's token with every call, and could not reach the bridge anyway.
    webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_NO_PROXY, nullptr);
    context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
  }
  ~GtkBackend() override {
    if (paint_timer_ != 0) g_source_remove(paint_timer_);
    if (indicator_ != nullptr) g_object_unref(indicator_);
    g_object_unref(context_);
    // Let WebKit finish tearing down, then make sure its helper processes
    // are gone: they hold this process's standard output and error, whose
    // log copiers wait for every writer to close before the launcher ends.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EndHelperProcesses();
  }

  std::string Name() const override { return "gtk"; }
  void SetHost(BackendHost* host) override { host_ = host; }
  // Valid only after SetHost; there is no check for null.
  BackendHost& Host() { return *host_; }

  void RunLoop() override { gtk_main(); }
  void QuitLoop() override { g_idle_add(QuitMain, nullptr); }
  // The heap copy lives until RunTask frees it. A task still waiting when the loop ends is run by
  // the drain in the destructor.
  void Post(std::function<void()> task) override { g_idle_add(RunTask, new Task(std::move(task))); }

  // Every window's page runs in one web process: a second process would
  // start (and load its libraries, and take its share of the processor)
  // while the first window is still drawing its first frame. A new view
  // joins the process of a view that is still there.
  WebKitWebView* RelatedView() const { return views_.empty() ? nullptr : views_.front(); }
  // The native windows that exist, for the pages' reports. UI thread.
  void AddWindow(GtkNativeWindow* w) { windows_.push_back(w); }
  void RemoveWindow(GtkNativeWindow* w) { std::erase(windows_, w); }
  guint PaintTimeoutMs() const { return watch_.timeout_ms; }
  void AddView(WebKitWebView* view) { views_.push_back(view); }
  // True when no other view uses the process any more.
  bool RemoveView(WebKitWebView* view) {
    std::erase(views_, view);
    return views_.empty();
  }

  // The first window shown has a few seconds to draw its page. UI thread.
  void OnWindowShown() {
    if (painted_ || paint_timer_ != 0 || paint_judged_) return;
    paint_timer_ = g_timeout_add(watch_.timeout_ms, OnPaintTimeout, this);
  }
  // The pages' own report (after their second animation frame, which comes
  // only once a frame is on the screen), from the bridge's threads.
  void OnPagePainted(std::string_view window) override {
    Post([this, name = std::string(window)] {
      OnPainted();
      for (GtkNativeWindow* w : windows_) {
        if (w->Name() == name) w->Painted();
      }
    });
  }
  void OnPainted() {
    if (painted_) return;
    painted_ = true;
    if (paint_timer_ != 0) g_source_remove(paint_timer_);
    paint_timer_ = 0;
  }
  // A page process that ends before anything was drawn drew nothing.
  void OnWebProcessEnded() {
    if (!painted_ && paint_timer_ != 0) {
      g_source_remove(paint_timer_);
      paint_timer_ = 0;
      BlankFirstWindow("its page's process ended first");
    }
  }

  std::unique_ptr<NativeWindow> CreateWindow(uint64_t id, const WindowOptions& options) override {
    return std::make_unique<GtkNativeWindow>(*this, id, options, host_->WindowUrl(options), context_);
  }

  // May be called again: the indicator is made once, while the menu is built anew and replaces the
  // one before. An empty label leaves the earlier label standing.
  void SetTray(const TrayOptions& options) override {
    if (indicator_ == nullptr) {
      indicator_ =
          app_indicator_new("orvanta-launcher", "application-x-executable", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    }
    if (!options.label.empty()) app_indicator_set_label(indicator_, options.label.c_str(), "");
    GtkWidget* menu = gtk_menu_new();
    // Indicators give the click to the menu and never report it: the click
    // handler is an item of its own, first, and the secondary activation
    // (a middle click) where the tray host offers one.
    GtkWidget* click = nullptr;
    if (!options.click_item_label.empty()) {
      click = gtk_menu_item_new_with_label(options.click_item_label.c_str());
      g_signal_connect(click, "activate", G_CALLBACK(OnTrayClick), this);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), click);
      gtk_widget_show(click);
    }
    for (size_t i = 0; i < options.menu.size(); ++i) {
      GtkWidget* item = gtk_menu_item_new_with_label(options.menu[i].label.c_str());
      // The index counts in options.menu, not in the visible menu: with a click item on top, the
      // second row still reports 0. Index 0 is stored as a null pointer, which reads back as 0
      // too.
      g_object_set_data(G_OBJECT(item), "orv-index", GSIZE_TO_POINTER(i));
      g_signal_connect(item, "activate", G_CALLBACK(OnTrayItem), this);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
      gtk_widget_show(item);
    }
    app_indicator_set_menu(indicator_, GTK_MENU(menu));
    // Comes after the menu is set, because the indicator accepts only an item of its current menu
    // as the target.
    if (click != nullptr) app_indicator_set_secondary_activate_target(indicator_, click);
    // A new indicator is passive and stays hidden until this call.
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  }

  void Notify(const Notification& n) override {
    MutexLock lock(notifier_mu_);
    // Connected at the first notification: most runs never show one.
    if (!notifier_ && !notifier_failed_) {
      auto notifier = NewSystemNotifier("Orvanta Launcher", [this] { host_->OnNotificationClick(); });
      if (notifier) {
        notifier_ = std::move(*notifier);
      } else {
        notifier_failed_ = true;
        Logf("[shell] desktop notifications are off: {}", notifier.error().Message());
      }
    }
    if (notifier_) notifier_->Show(n);
  }

  void MessageDialog(const std::string& title, const std::string& message, std::function<void()> done) override {
    // The text goes through "%s" because GTK takes a printf format here; a '%' in the message
    // would otherwise be read as a directive.
    GtkWidget* dialog =
        gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    // Blocks in a nested main loop, so posted tasks and window events keep running meanwhile.
    // `done` is called before this method returns.
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    done();
  }

  std::optional<bool> AskYesNo(const std::string& title, const std::string& question, const std::string& yes,
                               const std::string& no) override {
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s",
                                               question.c_str());
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), no.c_str(), GTK_RESPONSE_NO, yes.c_str(), GTK_RESPONSE_YES, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_YES);
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    // Closing the dialog without a button gives another response code and so counts as no; this
    // backend never returns an empty answer.
    const bool answer = gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_YES;
    // The pending events are worked off afterwards so that the dialog leaves the screen even if no
    // main loop runs yet.
    gtk_widget_destroy(dialog);
    while (gtk_events_pending()) gtk_main_iteration();
    return answer;
  }

  // Calls `done` once, before returning and with the dialog already gone. It gets nothing when the
  // user cancels or closes the dialog.
  void ChooseFolder(const FolderDialogOptions& options, std::function<void(std::optional<std::string>)> done) override {
    GtkWidget* dialog =
        gtk_file_chooser_dialog_new(options.title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel",
                                    GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(dialog), options.can_create_folders);
    if (!options.start_folder.empty()) {
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), options.start_folder.c_str());
    }
    std::optional<std::string> chosen;
    if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
      // Null when the choice has no local path; that ends like a cancel.
      if (char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
        chosen = std::string(path);
        g_free(path);
      }
    }
    gtk_widget_destroy(dialog);
    done(std::move(chosen));
  }

  std::optional<std::string> ClipboardText() override {
    // Runs the main loop while it waits for the clipboard's owner, so other handlers and posted
    // tasks may run before it returns.
    gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    if (text == nullptr) return std::nullopt;
    std::string out(text);
    g_free(text);
    return out;
  }

  std::optional<ScreenSize> PrimaryScreenSize() override {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return std::nullopt;
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    // A display need not name a primary monitor, as is usual under Wayland; the first one then
    // stands in.
    if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (monitor == nullptr) return std::nullopt;
    GdkRectangle r;
    // The geometry is in application pixels, not device pixels: a 3840x2160 monitor at scale 2
    // gives 1920x1080.
    gdk_monitor_get_geometry(monitor, &r);
    if (r.width <= 0 || r.height <= 0) return std::nullopt;
    return ScreenSize{r.width, r.height};
  }

  Status OpenUrl(const std::string& url) override {
    // Not through GIO: a browser it starts would hold the launcher's
    // standard output and error (the log pipes) for as long as it runs.
    if (auto s = OpenWithDesktop(url); !s) return Fail(Errorf("open {}: {}", url, s.error()));
    return {};
  }

  bool TakesPageWindowReports() const override { return false; }

  Result<std::string> DesktopOp(std::string_view op, const JsonValue&) override {
    return Fail(Errorf("unknown shell operation {}", Quote(op)));
  }

 private:
  static void OnTrayItem(GtkMenuItem* item, gpointer self) {
    const size_t index = GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(item), "orv-index"));
    static_cast<GtkBackend*>(self)->host_->OnTrayItem(index);
  }
  static void OnTrayClick(GtkMenuItem*, gpointer self) { static_cast<GtkBackend*>(self)->host_->OnTrayClick(); }

  static gboolean OnPaintTimeout(gpointer self) {
    auto* b = static_cast<GtkBackend*>(self);
    b->paint_timer_ = 0;
    if (!b->painted_) b->BlankFirstWindow(fmt::format("within {} ms", b->watch_.timeout_ms));
    return G_SOURCE_REMOVE;
  }
  void BlankFirstWindow(const std::string& why) {
    paint_judged_ = true;
    Logf("[shell] the first window drew nothing {} through {}", why, LevelText(watch_.choice.level));
    if (auto next = RememberBlankFirstWindow(watch_.choice, watch_.memory_file)) {
      Logf("[shell] the next start draws through {} (remembered in {})", LevelText(*next), watch_.memory_file);
    }
  }

  FirstPaintWatch watch_;
  std::vector<GtkNativeWindow*> windows_;
  bool painted_ = false;
  bool paint_judged_ = false;
  guint paint_timer_ = 0;
  BackendHost* host_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  std::vector<WebKitWebView*> views_;  // of windows not yet destroyed, UI thread only
  AppIndicator* indicator_ = nullptr;
  Mutex notifier_mu_;
  std::unique_ptr<Notifier> notifier_ GUARDED_BY(notifier_mu_);
  bool notifier_failed_ GUARDED_BY(notifier_mu_) = false;
};

GtkNativeWindow::GtkNativeWindow(GtkBackend& backend, uint64_t id, const WindowOptions& options, const std::string& url,
                                 WebKitWebContext* context)
    : backend_(backend), id_(id), url_(url), options_(options), context_(context) {
  const size_t scheme_end = url.find("://");
  const size_t path_start = scheme_end == std::string::npos ? std::string::npos : url.find('/', scheme_end + 3);
  origin_ = url.substr(0, path_start);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), options.title.c_str());
  gtk_window_set_decorated(GTK_WINDOW(window_), options.frameless ? FALSE : TRUE);
  gtk_window_set_resizable(GTK_WINDOW(window_), options.disable_resize ? FALSE : TRUE);
  gtk_window_set_default_size(GTK_WINDOW(window_), options.width, options.height);
  gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(OnStateEvent), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(OnFocusIn), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(OnFocusOut), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(OnDestroy), this);
  backend_.AddWindow(this);
  CreateView(backend_.RelatedView());
}

void GtkNativeWindow::CreateView(WebKitWebView* related) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(content, "orv");
  g_signal_connect(content, "script-message-received::orv", G_CALLBACK(OnScriptMessage), this);
  view_ = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content,
                                  "related-view", related, nullptr));
  backend_.AddView(WEBKIT_WEB_VIEW(view_));
  g_object_unref(content);
  if (options_.disable_resize) gtk_widget_set_size_request(view_, options_.width, options_.height);
  const GdkRGBA bg{options_.background.r / 255.0, options_.background.g / 255.0, options_.background.b / 255.0,
                   options_.background.a / 255.0};
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view_), &bg);
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view_));
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  gtk_container_add(GTK_CONTAINER(window_), view_);

  g_signal_connect(view_, "button-press-event", G_CALLBACK(OnButtonPress), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(OnDecidePolicy), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(OnContextMenu), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(OnWebProcessTerminated), this);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view_), url_.c_str());
}

void GtkNativeWindow::Painted() {
  painted_ = true;
  if (shown_paint_timer_ != 0) g_source_remove(shown_paint_timer_);
  shown_paint_timer_ = 0;
}

gboolean GtkNativeWindow::OnShownPaintTimeout(gpointer self) {
  auto* w = static_cast<GtkNativeWindow*>(self);
  w->shown_paint_timer_ = 0;
  if (w->painted_ || w->window_ == nullptr) return G_SOURCE_REMOVE;
  // Hidden again in the meantime, it could not draw: its next show watches.
  if (!gtk_widget_get_visible(w->window_)) {
    w->shown_ = false;
    return G_SOURCE_REMOVE;
  }
  w->ReplaceView();
  return G_SOURCE_REMOVE;
}

// The new view starts a page process of its own: the old one's may be what
// is stuck. The page loads again from the start, as after a reload.
void GtkNativeWindow::ReplaceView() {
  replaced_ = true;
  Logf("[shell] the window {} drew nothing within {} ms of its first show: its page is loaded again in a new view",
       options_.name, backend_.PaintTimeoutMs());
  GtkWidget* old = view_;
  g_signal_handlers_disconnect_by_data(old, this);
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(old)), this);
  (void)backend_.RemoveView(WEBKIT_WEB_VIEW(old));
  gtk_container_remove(GTK_CONTAINER(window_), old);
  CreateView(nullptr);
  gtk_widget_show(view_);
}

void GtkNativeWindow::Event(WindowEvent e) { backend_.Host().OnNativeWindowEvent(id_, e); }

void GtkNativeWindow::OnWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
  // Ending it ourselves, with its last window, says nothing about drawing.
  if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API) static_cast<GtkNativeWindow*>(self)->backend_.OnWebProcessEnded();
}

void GtkNativeWindow::Show() {
  gtk_widget_show_all(window_);
  backend_.OnWindowShown();
  if (shown_) return;
  shown_ = true;
  if (!painted_ && !replaced_) {
    shown_paint_timer_ = g_timeout_add(backend_.PaintTimeoutMs(), OnShownPaintTimeout, this);
  }
}

gboolean GtkNativeWindow::OnStateEvent(GtkWidget*, GdkEventWindowState* e, gpointer self) {
  auto* w = static_cast<GtkNativeWindow*>(self);
  // changed_mask holds only the bits that flipped, so other state changes on a minimised window
  // don't report it again.
  if ((e->changed_mask & GDK_WINDOW_STATE_ICONIFIED) != 0) {
    w->Event((e->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0 ? WindowEvent::kMinimise
                                                                     : WindowEvent::kUnMinimise);
  }
  // Only leaving the maximised state is reported; entering it sends nothing.
  if ((e->changed_mask & GDK_WINDOW_STATE_MAXIMIZED) != 0 && (e->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) == 0) {
    w->Event(WindowEvent::kRestore);
  }
  return FALSE;
}

// FALSE here and in OnFocusOut lets GTK's own focus handling go on, which the page needs for
// keyboard input.
gboolean GtkNativeWindow::OnFocusIn(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<GtkNativeWindow*>(self)->Event(WindowEvent::kFocus);
  return FALSE;
}

gboolean GtkNativeWindow::OnFocusOut(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<GtkNativeWindow*>(self)->Event(WindowEvent::kLostFocus);
  return FALSE;
}

void GtkNativeWindow::Destroy() {
  if (shown_paint_timer_ != 0) g_source_remove(shown_paint_timer_);
  shown_paint_timer_ = 0;
  backend_.RemoveWindow(this);
  if (window_ == nullptr) return;
  GtkWidget* w = window_;
  window_ = nullptr;
  // The page's process goes now rather than whenever WebKit gets to it,
  // once no other window's page runs in it.
  if (backend_.RemoveView(WEBKIT_WEB_VIEW(view_))) webkit_web_view_terminate_web_process(WEBKIT_WEB_VIEW(view_));
  gtk_widget_destroy(w);
}

void GtkNativeWindow::OnDestroy(GtkWidget*, gpointer self) {
  auto* w = static_cast<GtkNativeWindow*>(self);
  // Destroyed by the system rather than by Destroy(): the user closed it.
  if (w->window_ != nullptr) {
    w->window_ = nullptr;
    (void)w->backend_.RemoveView(WEBKIT_WEB_VIEW(w->view_));
    w->backend_.Host().OnNativeWindowClosed(w->id_);
  }
}

gboolean GtkNativeWindow::OnButtonPress(GtkWidget*, GdkEventButton* e, gpointer self) {
  auto* w = static_cast<GtkNativeWindow*>(self);
  // A double click also sends GDK_2BUTTON_PRESS, which is passed over here.
  if (e->type == GDK_BUTTON_PRESS) {
    w->press_button_ = e->button;
    // Root coordinates, because gtk_window_begin_move_drag expects positions on the screen.
    w->press_x_ = static_cast<gint>(e->x_root);
    w->press_y_ = static_cast<gint>(e->y_root);
    w->press_time_ = e->time;
  }
  // FALSE lets the press go on to the page, whose script then asks for the drag.
  return FALSE;
}

void GtkNativeWindow::OnScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* r, gpointer self) {
  auto* w = static_cast<GtkNativeWindow*>(self);
  // Belongs to the result r, so it is not released here; the string made from it below is.
  JSCValue* value = webkit_javascript_result_get_js_value(r);
  if (!jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  const std::string message(text);
  g_free(text);
  // The message arrives after the press event is over, hence the stored press. press_button_ is 0
  // until the first press, so an early "drag" is ignored, as is one after any button but the left.
  if (message == "drag" && w->window_ != nullptr && w->press_button_ == 1) {
    gtk_window_begin_move_drag(GTK_WINDOW(w->window_), static_cast<gint>(w->press_button_), w->press_x_, w->press_y_,
                               w->press_time_);
  }
}

gboolean GtkNativeWindow::OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType t,
                                         gpointer self) {
  auto* w = static_cast<GtkNativeWindow*>(self);
  // FALSE leaves the decision to WebKit, here for responses rather than navigations.
  if (t != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && t != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string target = uri != nullptr ? uri : "";
  const bool ours = target == w->origin_ || StartsWith(target, w->origin_ + "/") || StartsWith(target, "about:");
  // A request for a new window is never granted, not even for the launcher's own pages.
  if (t == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && ours) return FALSE;
  // Anything else leaves the launcher for the system's browser.
  webkit_policy_decision_ignore(d);
  // Lowered only for the comparison, since schemes ignore case; the browser gets the URL as
  // written. Other schemes, such as mailto:, are dropped.
  const std::string lower = ToLower(target);
  if (StartsWith(lower, "http://") || StartsWith(lower, "https://")) (void)w->backend_.OpenUrl(target);
  return TRUE;
}

}  // namespace

Result<std::unique_ptr<Backend>> NewGtkBackend() {
  // Chosen before the first web view, which reads the variables. The threads
  // running at this point (the log copiers) never read the environment.
  const std::string& setting_text = GetSettings().renderer;
  auto setting = ParseRendererSetting(setting_text);
  if (!setting) Logf("[shell] ignoring the setting renderer={}: it is auto, dmabuf or fallback", Quote(setting_text));
  const RendererPlaces places = DefaultRendererPlaces();
  FirstPaintWatch watch{.choice = ChooseRenderer(ReadRendererFacts(places, setting.value_or(RendererSetting::kAuto))),
                        .memory_file = places.memory_file};
  if (watch.choice.Fallback()) {
    ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
  } else if (setting == RendererSetting::kDmabuf) {
    ::unsetenv("WEBKIT_DISABLE_DMABUF_RENDERER");  // the setting forces it over the user's variable
  }
  if (watch.choice.CompositingOff()) ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
  Logf("[shell] web views draw through {}: {}", LevelText(watch.choice.level), watch.choice.reason);
  // Tests shorten the wait for the first window's page.
  if (auto d = WaitFromEnv("ORVANTA_FIRST_PAINT_TIMEOUT_MS")) {
    watch.timeout_ms = static_cast<guint>(std::min<int64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(*d).count(), std::numeric_limits<guint>::max()));
  }
  if (!gtk_init_check(nullptr, nullptr)) return Fail("gtk: cannot open the display");
  return std::unique_ptr<Backend>(new GtkBackend(std::move(watch)));
}

}  // namespace orv::shell
