// The GTK backend's notifications as the desktop's notification service sees
// them, and the service's click coming back to the application.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/notifications/recording_notification_server.h"
#include "shell/application.h"
#include "shell/gtk/gtk_backend.h"

namespace orv::shell {
namespace {

using namespace std::chrono_literals;

// The application runs its event loop against a recording notification service, with a second
// thread playing both the sender and the clicking user.
TEST(GtkNotifications, ShownOnTheSessionBusAndAClickRunsTheHandler) {
  testing::RecordingNotificationServer server;
  ASSERT_TRUE(server.Ready());
  auto backend = NewGtkBackend();
  ASSERT_TRUE(backend) << backend.error().Message();
  ApplicationOptions options;
  options.backend = std::move(*backend);
  options.quit_on_last_window_closed = false;
  auto app = Application::Create(std::move(options));
  ASSERT_TRUE(app) << app.error().Message();

  std::atomic<int> clicks{0};
  std::vector<testing::RecordedNotification> got;
  // Run() holds the test's thread until Quit(), hence the extra thread. The handler is set before
  // the notification goes out, so no click can arrive without one.
  std::jthread desktop([&] {
    (*app)->SetNotificationClickHandler([&] { ++clicks; });
    (*app)->Notify({"Krelon: a server accepted you", "Joining server: EU West #1"});
    got = server.WaitFor(1);
    if (!got.empty()) server.Click(got[0].id);
    // Waits at most 500 * 10 ms = 5 s and then quits either way, so a lost click fails the count
    // below instead of leaving Run() blocked.
    for (int i = 0; i < 500 && clicks == 0; ++i) std::this_thread::sleep_for(10ms);
    (*app)->Quit();
  });
  ASSERT_TRUE((*app)->Run());
  // got is a plain vector filled by the other thread, so it is read only after the join.
  desktop.join();

  ASSERT_EQ(got.size(), 1U);
  EXPECT_EQ(got[0].app_name, "Orvanta Launcher");
  EXPECT_EQ(got[0].summary, "Krelon: a server accepted you");
  EXPECT_EQ(got[0].body, "Joining server: EU West #1");
  EXPECT_EQ(clicks.load(), 1) << "the click reaches the application's handler";
}

}  // namespace
}  // namespace orv::shell
