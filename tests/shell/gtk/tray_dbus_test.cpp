// The tray icon as a tray host sees it: its menu over the session bus. Tray
// hosts that open the menu on a click never report the click, so the click
// handler must be reachable as a menu item.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "shell/application.h"
#include "shell/gtk/gtk_backend.h"

namespace orv::shell {
namespace {

using namespace std::chrono_literals;

// The id is what a click has to name; the label stays empty for an item that has none.
struct MenuItem {
  int id = 0;
  std::string label;
};

// Asks `owner` over a connection of its own, as the tray host would.
class TrayHost {
 public:
  explicit TrayHost(std::string owner) : owner_(std::move(owner)) {
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // A private connection, not the process's shared one, so that requests really travel over the
    // bus. The message bus flag makes GLib register with the bus, without which messages could not
    // be routed.
    bus_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
  }
  ~TrayHost() {
    if (bus_ != nullptr) g_object_unref(bus_);
  }

  // Gives a reference the caller must release, or null when the call fails, takes longer than 2 s,
  // or answers with another type than `type`. A null `type` accepts any reply. `args` may be a
  // fresh floating value, which the call consumes.
  GVariant* Call(const std::string& path, const char* iface, const char* method, GVariant* args, const char* type) {
    return g_dbus_connection_call_sync(bus_, owner_.c_str(), path.c_str(), iface, method, args,
                                       type != nullptr ? G_VARIANT_TYPE(type) : nullptr, G_DBUS_CALL_FLAGS_NONE, 2000,
                                       nullptr, nullptr);
  }

  // The path of the icon's menu, once the icon is on the bus.
  std::string MenuPath() {
    // The icon's own object name is not known in advance, so the parent node is introspected and
    // its first child is appended to the path. An empty result means "not there yet", and the test
    // tries again.
    GVariant* xml =
        Call("/org/ayatana/NotificationItem", "org.freedesktop.DBus.Introspectable", "Introspect", nullptr, "(s)");
    if (xml == nullptr) return "";
    const gchar* text = nullptr;
    // text is borrowed from xml, so it must be parsed before xml is released.
    g_variant_get(xml, "(&s)", &text);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(text, nullptr);
    g_variant_unref(xml);
    std::string item;
    if (info != nullptr && info->nodes != nullptr && info->nodes[0] != nullptr) {
      item = std::string("/org/ayatana/NotificationItem/") + info->nodes[0]->path;
    }
    if (info != nullptr) g_dbus_node_info_unref(info);
    if (item.empty()) return "";
    GVariant* menu = Call(item, "org.freedesktop.DBus.Properties", "Get",
                          g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"), "(v)");
    if (menu == nullptr) return "";
    GVariant* value = nullptr;
    g_variant_get(menu, "(v)", &value);
    std::string path = g_variant_get_string(value, nullptr);
    g_variant_unref(value);
    g_variant_unref(menu);
    return path;
  }

  std::vector<MenuItem> TopItems(const std::string& menu) {
    std::vector<MenuItem> out;
    // Starts at item 0, the root, and goes one level deep; the empty name list asks for all
    // properties. The reply holds a revision and then the root item, whose third part is the list
    // of children, hence the indexes 1 and 2 below.
    GVariant* layout = Call(menu, "com.canonical.dbusmenu", "GetLayout",
                            g_variant_new("(ii@as)", 0, 1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))");
    if (layout == nullptr) return out;
    GVariant* root = g_variant_get_child_value(layout, 1);
    GVariant* children = g_variant_get_child_value(root, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      // The children are an array of variants, so each one is unwrapped before its id and
      // properties can be read.
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* child = g_variant_get_variant(boxed);
      MenuItem item;
      GVariant* props = nullptr;
      GVariant* ignored = nullptr;
      g_variant_get(child, "(i@a{sv}@av)", &item.id, &props, &ignored);
      const gchar* label = nullptr;
      // label points into props and is copied before props is released.
      if (g_variant_lookup(props, "label", "&s", &label)) item.label = label;
      out.push_back(item);
      g_variant_unref(props);
      g_variant_unref(ignored);
      g_variant_unref(child);
      g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    g_variant_unref(layout);
    return out;
  }

  // True means that the event was answered, not that the handler has run, so the test waits for
  // the counter separately.
  bool Click(const std::string& menu, int id) {
    GVariant* r = Call(menu, "com.canonical.dbusmenu", "Event",
                       g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0U), nullptr);
    if (r == nullptr) return false;
    g_variant_unref(r);
    return true;
  }

 private:
  std::string owner_;
  GDBusConnection* bus_ = nullptr;
};

TEST(TrayOverDBus, TheClickHandlerIsAMenuItemAboveQuit) {
  auto backend = NewGtkBackend();
  ASSERT_TRUE(backend) << backend.error().Message();
  ApplicationOptions options;
  options.backend = std::move(*backend);
  // No window is opened here; the loop is ended by the host thread's Quit.
  options.quit_on_last_window_closed = false;
  auto app = Application::Create(std::move(options));
  ASSERT_TRUE(app) << app.error().Message();

  // Atomic because the handlers and the polling host thread may touch them at the same time. items
  // and clicked need no such care: they are read after the join.
  std::atomic<int> clicks{0}, quits{0};
  GDBusConnection* own = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(own, nullptr);
  // The name under which this process's shared session connection is known on the bus; TrayHost
  // sends its calls there.
  const std::string owner = g_dbus_connection_get_unique_name(own);
  std::vector<MenuItem> items;
  bool clicked = false;
  // The host needs a thread of its own: its calls block until answered, while Run occupies the
  // main thread.
  std::jthread host([&] {
    (*app)->SetTray(TrayOptions{.on_click = [&] { ++clicks; },
                                .menu = {TrayMenuItem{"Quit", [&] { ++quits; }}},
                                .click_item_label = "Show / Hide Orvanta Launcher"});
    TrayHost tray(owner);
    std::string menu;
    // The icon appears some time after SetTray, so up to 200 tries with pauses of 25 ms are made
    // until both the menu path and its items are there.
    for (int i = 0; i < 200 && (menu.empty() || items.empty()); ++i) {
      std::this_thread::sleep_for(25ms);
      menu = tray.MenuPath();
      if (!menu.empty()) items = tray.TopItems(menu);
    }
    if (!items.empty()) clicked = tray.Click(menu, items.front().id);
    // Waits up to 2 s for the handler before quitting, since the loop must still be running for
    // the click to be handled.
    for (int i = 0; i < 200 && clicks == 0; ++i) std::this_thread::sleep_for(10ms);
    (*app)->Quit();
  });
  ASSERT_TRUE((*app)->Run());
  host.join();
  g_object_unref(own);

  ASSERT_EQ(items.size(), 2U) << "the tray's menu is on the session bus";
  EXPECT_EQ(items[0].label, "Show / Hide Orvanta Launcher");
  EXPECT_EQ(items[1].label, "Quit");
  EXPECT_TRUE(clicked);
  EXPECT_EQ(clicks.load(), 1) << "the item runs the click handler";
  // Only the first item was clicked, so the Quit handler must not have run.
  EXPECT_EQ(quits.load(), 0);
}

}  // namespace
}  // namespace orv::shell
