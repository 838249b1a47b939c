// The notifier against a notification service on the session bus, as a
// desktop runs one: what it sends, and which clicks reach the launcher.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/notifications/notifier.h"
#include "platform/notifications/recording_notification_server.h"
#include "test_util/log_capture.h"

namespace orv {
namespace {

using namespace std::chrono_literals;

// Waits up to 5 s for `done`.
template <class F>
bool Eventually(F done) {
  for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(10ms);
  return done();
}

TEST(Notifier, ShowsThroughTheServiceAndOnlyItsOwnClicksReachTheLauncher) {
  testing::RecordingNotificationServer server;
  ASSERT_TRUE(server.Ready()) << "the test's service owns the name on its private bus";
  std::atomic<int> clicks{0};
  auto notifier = NewSystemNotifier("Orvanta Launcher", [&] { ++clicks; });
  ASSERT_TRUE(notifier) << notifier.error().Message();

  (*notifier)->Show({"Krelon is ready to play", "The branch main is installed and up to date."});
  (*notifier)->Show({"Krelon could not be installed", "download error: 403 Forbidden"});
  auto got = server.WaitFor(2);
  ASSERT_EQ(got.size(), 2U);
  EXPECT_EQ(got[0].app_name, "Orvanta Launcher");
  EXPECT_EQ(got[0].summary, "Krelon is ready to play");
  EXPECT_EQ(got[0].body, "The branch main is installed and up to date.");
  ASSERT_GE(got[0].actions.size(), 2U) << "an action list is key, label pairs";
  EXPECT_EQ(got[0].actions[0], "default") << "the action a click on the body invokes";
  EXPECT_EQ(got[1].summary, "Krelon could not be installed");
  EXPECT_EQ(got[1].body, "download error: 403 Forbidden");

  // Another program's notification (an id that is not ours) is clicked, then ours.
  server.Click(got[1].id + 100);
  server.Click(got[1].id);
  EXPECT_TRUE(Eventually([&] { return clicks.load() >= 1; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(clicks.load(), 1) << "only the launcher's own notification counts";
}

TEST(Notifier, ADesktopWithoutTheServiceIsLoggedAndNothingElse) {
  LogCapture log;
  {
    auto notifier = NewSystemNotifier("Orvanta Launcher", [] {});
    ASSERT_TRUE(notifier) << notifier.error().Message();
    (*notifier)->Show({"Krelon is ready to play", "body"});
    EXPECT_TRUE(Eventually([&] { return log.Text().find("did not take the notification") != std::string::npos; }))
        << log.Text();
  }
  // Ending right after a Show, its call still under way, neither waits for it nor crashes.
  auto notifier = NewSystemNotifier("Orvanta Launcher", [] {});
  ASSERT_TRUE(notifier);
  (*notifier)->Show({"one", "two"});
  notifier->reset();
  // Made and ended at once: the end never waits on a loop not yet running.
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(NewSystemNotifier("Orvanta Launcher", [] {}));
}

TEST(Notifier, NoSessionBusIsAnErrorNotACrash) {
  const std::string saved = std::getenv("DBUS_SESSION_BUS_ADDRESS") ? std::getenv("DBUS_SESSION_BUS_ADDRESS") : "";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orvanta-test-bus", 1);
  auto notifier = NewSystemNotifier("Orvanta Launcher", [] {});
  ::setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
  ASSERT_FALSE(notifier);
  EXPECT_NE(notifier.error().Message().find("session bus"), std::string::npos) << notifier.error().Message();
}

}  // namespace
}  // namespace orv
