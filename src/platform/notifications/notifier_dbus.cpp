#include <gio/gio.h>

#include <set>
#include <thread>

#include "base/log.h"
#include "base/sync.h"
#include "platform/notifications/notifier.h"

namespace orv {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// The action a notification server invokes when its body is clicked.
constexpr const char* kDefaultAction = "default";
constexpr int kCallTimeoutMs = 5000;

// Talks to the notification service on a connection and a main loop of its
// own, so that it works the same under every backend (with or without a GTK
// loop) and its signals never wait for the UI thread.
class DbusNotifier final : public Notifier {
 public:
  DbusNotifier(GDBusConnection* bus, std::string app_name, std::function<void()> on_activated)
      : bus_(bus), app_name_(std::move(app_name)), on_activated_(std::move(on_activated)) {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    // Subscribed with our context as the thread default, so the signals are
    // delivered on the notifier's thread.
    g_main_context_push_thread_default(context_);
    action_sub_ =
        g_dbus_connection_signal_subscribe(bus_, nullptr, kInterface, "ActionInvoked", kPath, nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, &DbusNotifier::OnActionInvoked, this, nullptr);
    closed_sub_ = g_dbus_connection_signal_subscribe(bus_, nullptr, kInterface, "NotificationClosed", kPath, nullptr,
                                                     G_DBUS_SIGNAL_FLAGS_NONE, &DbusNotifier::OnClosed, this, nullptr);
    g_main_context_pop_thread_default(context_);
    thread_ = std::jthread([this] {
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
  }

  ~DbusNotifier() override {
    g_dbus_connection_signal_unsubscribe(bus_, action_sub_);
    g_dbus_connection_signal_unsubscribe(bus_, closed_sub_);
    RunOnThread(
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_, nullptr);
    thread_.join();
    // Calls still under way and requests not yet sent end here: closing fails
    // them, and their callbacks, which point at us, run on our context.
    closing_ = true;
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    while (pending_ > 0 || g_main_context_pending(context_)) g_main_context_iteration(context_, TRUE);
    g_object_unref(bus_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  void Show(const Notification& n) override {
    struct Request {
      DbusNotifier* self;
      Notification n;
    };
    RunOnThread(
        [](gpointer data) -> gboolean {
          auto* r = static_cast<Request*>(data);
          r->self->Send(r->n);
          return G_SOURCE_REMOVE;
        },
        new Request{this, n}, [](gpointer data) { delete static_cast<Request*>(data); });
  }

 private:
  // Always through the loop, never on the caller's thread (as
  // g_main_context_invoke would when the loop is not running yet): calls
  // answer on the thread's context, and a quit must not come before the run.
  void RunOnThread(GSourceFunc fn, gpointer data, GDestroyNotify destroy) {
    GSource* source = g_idle_source_new();
    g_source_set_callback(source, fn, data, destroy);
    g_source_attach(source, context_);
    g_source_unref(source);
  }

  // The notifier's thread.
  void Send(const Notification& n) {
    if (closing_) return;
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&actions, "s", kDefaultAction);
    g_variant_builder_add(&actions, "s", "Show");
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(1));
    GVariant* args = g_variant_new("(susssasa{sv}i)", app_name_.c_str(), 0U, "", n.Title.c_str(), n.Body.c_str(),
                                   &actions, &hints, -1);
    g_dbus_connection_call(bus_, kService, kPath, kInterface, "Notify", args, G_VARIANT_TYPE("(u)"),
                           G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &DbusNotifier::OnNotified, this);
    ++pending_;
  }

  static void OnNotified(GObject* source, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<DbusNotifier*>(data);
    --self->pending_;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply == nullptr) {
      Logf("[notifications] the desktop did not take the notification: {}\n",
           error != nullptr ? error->message : "no reply");
      if (error != nullptr) g_error_free(error);
      return;
    }
    guint32 id = 0;
    g_variant_get(reply, "(u)", &id);
    g_variant_unref(reply);
    MutexLock lock(self->mu_);
    self->ids_.insert(id);
  }

  static void OnActionInvoked(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                              GVariant* params, gpointer data) {
    auto* self = static_cast<DbusNotifier*>(data);
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(us)"))) return;
    guint32 id = 0;
    const gchar* action = nullptr;
    g_variant_get(params, "(u&s)", &id, &action);
    {
      // Every program's notifications share the service: only ours count.
      MutexLock lock(self->mu_);
      if (!self->ids_.contains(id)) return;
    }
    if (self->on_activated_) self->on_activated_();
  }

  static void OnClosed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                       gpointer data) {
    auto* self = static_cast<DbusNotifier*>(data);
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(uu)"))) return;
    guint32 id = 0;
    guint32 reason = 0;
    g_variant_get(params, "(uu)", &id, &reason);
    MutexLock lock(self->mu_);
    self->ids_.erase(id);
  }

  GDBusConnection* bus_;
  const std::string app_name_;
  const std::function<void()> on_activated_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  guint action_sub_ = 0;
  guint closed_sub_ = 0;
  int pending_ = 0;       // the notifier's thread, then the destructor
  bool closing_ = false;  // likewise
  Mutex mu_;
  std::set<guint32> ids_ GUARDED_BY(mu_);
  std::jthread thread_;
};

}  // namespace

Result<std::unique_ptr<Notifier>> NewSystemNotifier(std::string app_name, std::function<void()> on_activated) {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (address == nullptr) {
    Error e = Errorf("no session bus: {}", error != nullptr ? error->message : "unknown");
    if (error != nullptr) g_error_free(error);
    return Fail(e);
  }
  // A connection of our own: closing it at the end touches no other user of
  // the session bus in this process (the tray, the credential store).
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  if (bus == nullptr) {
    Error e = Errorf("connecting to the session bus: {}", error != nullptr ? error->message : "unknown");
    if (error != nullptr) g_error_free(error);
    return Fail(e);
  }
  return std::unique_ptr<Notifier>(std::make_unique<DbusNotifier>(bus, std::move(app_name), std::move(on_activated)));
}

}  // namespace orv
