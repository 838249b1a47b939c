// A desktop notification service for tests: it owns the service's name on
// the session bus, records every Notify call and can send the signal a
// desktop sends when the player clicks a notification.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orv::testing {

// Plays the desktop's part in notifier tests. A thread of its own runs a GLib loop that claims the
// service's name on the session bus, answers calls and appends each Notify to a list, while the
// test's thread waits on that list and sends clicks. The name state, the id counter and the list
// are shared under one mutex, and one condition variable announces changes. A test checks Ready()
// first, then waits for a notification and uses its recorded id for a click.
struct RecordedNotification {
  uint32_t id = 0;
  std::string app_name;
  std::string summary;
  std::string body;
  std::vector<std::string> actions;
};

class RecordingNotificationServer {
 public:
  // Returns once the name is owned or refused, or after 10 s with the state still 0, so a test has
  // to ask Ready(). Context and loop are made before the thread starts because Run() uses both at
  // once.
  RecordingNotificationServer() {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    thread_ = std::thread([this] { Run(); });
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return name_state_ != 0; });
  }
  ~RecordingNotificationServer() {
    // The quit is queued as work for the server's own thread instead of called from here. Called
    // directly before Run() reached g_main_loop_run, it would be lost, since starting the loop
    // marks it as running again, and the join would hang.
    g_main_context_invoke(
        context_,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  // The bus callbacks hold a raw pointer to this object, so it must stay at one address.
  RecordingNotificationServer(const RecordingNotificationServer&) = delete;
  RecordingNotificationServer& operator=(const RecordingNotificationServer&) = delete;

  // Whether the service's name is ours on the bus.
  bool Ready() {
    std::lock_guard lock(mu_);
    return name_state_ == 1;
  }

  // Waits (up to 5 s) until `count` notifications arrived; what arrived.
  std::vector<RecordedNotification> WaitFor(size_t count) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(5), [&] { return received_.size() >= count; });
    return received_;
  }

  // What a desktop sends when the player clicks notification `id`.
  void Click(uint32_t id, const std::string& action = "default") {
    GError* error = nullptr;
    // With no destination named, the signal is a broadcast, and the id is not compared with the
    // recorded ones; a test can thus click a notification that was never shown. bus_ is read
    // without the lock: Run() sets it before the name state changes, so use this only after
    // Ready() returned true.
    g_dbus_connection_emit_signal(bus_, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                  "ActionInvoked", g_variant_new("(us)", id, action.c_str()), &error);
    if (error != nullptr) g_error_free(error);
    // Emitting only queues the message; the flush hands it to the bus before Click returns.
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
  }

 private:
  static constexpr const char* kXml =
      "<node><interface name='org.freedesktop.Notifications'>"
      "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
      "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
      "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
      "<arg type='u' direction='out'/></method>"
      "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
      "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
      "<signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>"
      "<signal name='NotificationClosed'><arg type='u'/><arg type='u'/></signal>"
      "</interface></node>";

  void Run() {
    // GDBus delivers method calls and name callbacks to the context that is the thread's default
    // at registration, so this has to come before both registrations below.
    g_main_context_push_thread_default(context_);
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
    static const GDBusInterfaceVTable vtable = {&RecordingNotificationServer::OnCall, nullptr, nullptr, {}};
    guint object = 0;
    guint owner = 0;
    if (bus_ != nullptr) {
      // The object is registered before the name is requested, so whoever sees the name owned
      // finds an object that answers.
      object = g_dbus_connection_register_object(bus_, "/org/freedesktop/Notifications", info->interfaces[0], &vtable,
                                                 this, nullptr, nullptr);
      owner = g_bus_own_name_on_connection(bus_, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
                                           &RecordingNotificationServer::OnNameAcquired,
                                           &RecordingNotificationServer::OnNameLost, this, nullptr);
    } else {
      // Without a bus no callback will ever report, so the constructor is released here. The loop
      // still runs, and the destructor ends it the same way.
      SetNameState(-1);
    }
    g_main_loop_run(loop_);
    if (owner != 0) g_bus_unown_name(owner);
    if (object != 0) g_dbus_connection_unregister_object(bus_, object);
    g_dbus_node_info_unref(info);
    if (bus_ != nullptr) {
      g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
      g_object_unref(bus_);
    }
    // Dispatches what the teardown left ready, without blocking, while the context is still this
    // thread's default.
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_pop_thread_default(context_);
  }

  void SetNameState(int state) {
    std::lock_guard lock(mu_);
    name_state_ = state;
    cv_.notify_all();
  }
  static void OnNameAcquired(GDBusConnection*, const gchar*, gpointer self) {
    static_cast<RecordingNotificationServer*>(self)->SetNameState(1);
  }
  static void OnNameLost(GDBusConnection*, const gchar*, gpointer self) {
    static_cast<RecordingNotificationServer*>(self)->SetNameState(-1);
  }

  static void OnCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
                     GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<RecordingNotificationServer*>(data);
    const std::string name = method;
    if (name == "Notify") {
      RecordedNotification n;
      const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
      guint32 replaces = 0;
      GVariantIter* actions = nullptr;
      GVariant* hints = nullptr;
      gint32 timeout = 0;
      // The `&s` strings point into `params` and are copied below; the iterator and the hints are
      // owned here and released after use.
      g_variant_get(params, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints,
                    &timeout);
      n.app_name = app;
      n.summary = summary;
      n.body = body;
      const gchar* action = nullptr;
      while (g_variant_iter_next(actions, "&s", &action)) n.actions.emplace_back(action);
      g_variant_iter_free(actions);
      g_variant_unref(hints);
      {
        std::lock_guard lock(self->mu_);
        // Ids start at 1 and grow with every call, even one that asks to replace an earlier
        // notification.
        n.id = ++self->next_id_;
      }
      // The answer goes out before the call counts as received: a click sent
      // by a test that waited for the call then follows the answer on the
      // bus, and the notifier knows the id it names.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", n.id));
      std::lock_guard lock(self->mu_);
      self->received_.push_back(n);
      self->cv_.notify_all();
    } else if (name == "GetCapabilities") {
      const gchar* caps[] = {"actions", "body", nullptr};
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
    } else {
      // CloseNotification returns no values, so an empty answer completes the call.
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  int name_state_ = 0;  // 0 asking, 1 owned, -1 refused
  uint32_t next_id_ = 0;
  std::vector<RecordedNotification> received_;
};

}  // namespace orv::testing
