/*
 * Runs the launcher's window start-up on a headless backend: the frame fitted to the screen, the
 * update window giving way to the main one, tray and notification clicks, a second start, and a
 * failed update. In the two tests with an application, Run() holds the test's thread while other
 * threads play start-up and user, so one of those has to bring about Quit(). Window changes may
 * take effect later on the event thread, which is why the start-up test calls Drain() before it
 * looks at visibility and flags. LauncherState links the parts: its mainWindow is null until
 * runStartupTask has filled it.
 */
#include "app/main_window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/handlers/handlers.h"
#include "app/startup.h"
#include "shell/headless_backend.h"

namespace orv {
namespace {

using namespace std::chrono_literals;

TEST(MainWindow, FrameSizeFitsTheScreenKeepingItsShape) {
  struct Case {
    std::optional<shell::ScreenSize> screen;
    int width, height;
  };
  // 1440 x 810 is 16:9. Where both rules apply, 800 x 400 first gives 800 x 450, which is still
  // too tall; the height then becomes 400 and the width 400 * 16/9 = 711.11, so 711.
  const Case cases[] = {
      {shell::ScreenSize{1920, 1080}, 1440, 810},
      {shell::ScreenSize{2560, 1440}, 1440, 810},  // never grows
      {shell::ScreenSize{1280, 1024}, 1280, 720},  // width first
      {shell::ScreenSize{1366, 768}, 1365, 768},   // then height: 768 * 16/9 = 1365.33
      {shell::ScreenSize{1024, 768}, 1024, 576},
      {shell::ScreenSize{800, 400}, 711, 400},  // both rules
      {std::nullopt, 1440, 810},                // no screen size: unchanged
  };
  for (const Case& c : cases) {
    const FrameSize got = FitWindowFrame(1440, 810, c.screen);
    EXPECT_EQ(got.width, c.width) << (c.screen ? c.screen->width : 0);
    EXPECT_EQ(got.height, c.height) << (c.screen ? c.screen->width : 0);
    // The ratio stays that of the requested frame. Taken from the rounded size it would drift:
    // 1365 / 768 is 1.7773, not 1.7778.
    EXPECT_DOUBLE_EQ(got.ratio, 1440.0 / 810.0);
  }
  // Halves round to the even integer: 5 / (10/7) = 3.5 -> 4, 2.5 -> 2.
  EXPECT_EQ(FitWindowFrame(10, 7, shell::ScreenSize{5, 100}).height, 4);
  EXPECT_EQ(FitWindowFrame(10, 4, shell::ScreenSize{5, 100}).width, 5);
  EXPECT_EQ(FitWindowFrame(10, 4, shell::ScreenSize{5, 100}).height, 2);
}

// Waits on the event thread's work by queueing a marker behind it.
void Drain(shell::Application& app) {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  app.PostEvent([&] {
    std::lock_guard lock(mu);
    done = true;
    // Notified with the lock still held: the waiting thread cannot return, and so destroy cv,
    // before this call is over.
    cv.notify_all();
  });
  std::unique_lock lock(mu);
  // The predicate covers a marker that ran before the wait began, and the limit keeps a stopped
  // event thread from hanging the test.
  cv.wait_for(lock, 5s, [&] { return done; });
}

TEST(MainWindow, StartupEventsTrayAndFlags) {
  shell::ApplicationOptions o;
  // On this screen the default 1440 x 810 does not fit, so the 1365 x 768 expected below proves
  // that start-up applied the fitting.
  o.backend = shell::NewHeadlessBackend(shell::HeadlessOptions{shell::ScreenSize{1366, 768}});
  auto created = shell::Application::Create(std::move(o));
  ASSERT_TRUE(created);
  shell::Application& app = **created;
  AppStateService app_state;
  LauncherState state;
  LauncherUpdaterService updater(LauncherUpdaterOptions{.feed_url = "http://127.0.0.1:1/RELEASES"});
  ShellUpdaterDesktop updater_desktop(app);
  updater.SetDesktop(&updater_desktop);

  std::atomic<int> initialized{0};
  Bus bus;
  const Subscription counter =
      GlobalBus().Subscribe(kMainInitializedEvent, [&](const MainWindowInitializedEventPayload&) { ++initialized; });

  // A failed ASSERT returns from the lambda early. The destructor still quits the application
  // then; otherwise Run() would block for good.
  struct QuitOnExit {
    shell::Application& app;
    ~QuitOnExit() { app.Quit(); }
  };
  std::jthread test([&] {
    QuitOnExit guard{app};
    // A tray click before the start-up task finished does nothing.
    onTrayClick(state);
    runStartupTask(app, app_state, updater, state);
    shell::Window* main = state.mainWindow;
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->Options().width, 1365);
    EXPECT_EQ(main->Options().height, 768);
    EXPECT_TRUE(main->Options().frameless);
    EXPECT_EQ(main->Options().url, "/launcher.html");
    // The main window exists from here on but stays hidden behind the update check, and the
    // initialized event waits for its first showing.
    Drain(app);
    EXPECT_FALSE(main->IsVisible());
    EXPECT_EQ(initialized.load(), 0);
    ASSERT_NE(app.WindowByName("check-for-update"), nullptr);
    EXPECT_TRUE(app.WindowByName("check-for-update")->IsVisible());

    // The update window closes and the main window appears: initialised once.
    updater.CloseCheckingForUpdateWindow(true);
    EXPECT_EQ(app.WindowByName("check-for-update"), nullptr);
    Drain(app);
    EXPECT_TRUE(main->IsVisible());
    EXPECT_EQ(initialized.load(), 1);
    EXPECT_FALSE(app_state.GetIsInBackground());

    // Tray clicks toggle it; the flags follow; no second "main:initialized".
    onTrayClick(state);
    Drain(app);
    EXPECT_FALSE(main->IsVisible());
    EXPECT_TRUE(app_state.GetIsInBackground());
    onTrayClick(state);
    Drain(app);
    EXPECT_TRUE(main->IsVisible());
    EXPECT_FALSE(app_state.GetIsInBackground());
    EXPECT_EQ(initialized.load(), 1);

    // A click on a notification shows the hidden window again.
    main->Hide();
    Drain(app);
    app.Notify(Notification{"Krelon is ready to play", "The branch main is installed and up to date."});
    // The "desktop" query takes an empty object, while a click names its notification by id; the
    // first one shown has id "1".
    const auto none = JsonDocument::Parse("{}");
    const auto first = JsonDocument::Parse(R"({"id":"1"})");
    auto desktop = app.GetBackend().DesktopOp("desktop", none->Root());
    ASSERT_TRUE(desktop);
    EXPECT_NE(desktop->find(R"({"id":"1","title":"Krelon is ready to play")"), std::string::npos) << *desktop;
    ASSERT_TRUE(app.GetBackend().DesktopOp("notification-click", first->Root()));
    Drain(app);
    // Work that the click's event queues in its turn lands behind the first marker, so it takes a
    // second one to wait for it.
    Drain(app);
    EXPECT_TRUE(main->IsVisible());
    EXPECT_FALSE(app_state.GetIsInBackground());
    desktop = app.GetBackend().DesktopOp("desktop", none->Root());
    EXPECT_EQ(desktop->find("Krelon is ready to play"), std::string::npos) << "a clicked notification goes";
    // The notification went with the first click, so the same id is now refused.
    EXPECT_FALSE(app.GetBackend().DesktopOp("notification-click", first->Root()));

    // A second start with a deep link acts on it and shows the window.
    main->Hide();
    std::vector<std::string> started;
    scheme::DeepLinkTargets targets;
    targets.start_game = [&](const std::string& app_id, const std::string& branch) -> Status {
      started.push_back(app_id + "." + branch);
      return {};
    };
    // The link names no branch, so "main" is filled in, and krelon becomes app id "1". The unknown
    // "--x" is passed over. The start has happened when the call returns, as started is read
    // without a Drain().
    handlers::handleSecondInstance({"launcher", "--x", "orvanta://launch/krelon"}, targets,
                                   [&] { ShowAndFocusMainWindow(state); });
    EXPECT_EQ(started, std::vector<std::string>{"1.main"});
    Drain(app);
    EXPECT_TRUE(main->IsVisible());

    // Closing the update window again finds none: the main window is not touched.
    main->Hide();
    updater.CloseCheckingForUpdateWindow(true);
    Drain(app);
    EXPECT_FALSE(main->IsVisible());
    app.Quit();
  });
  ASSERT_TRUE(app.Run());
  test.join();
}

TEST(MainWindow, FailedUpdateClosesTheWindowShowsTheDialogAndQuits) {
  shell::ApplicationOptions o;
  o.backend = shell::NewHeadlessBackend();
  auto created = shell::Application::Create(std::move(o));
  ASSERT_TRUE(created);
  shell::Application& app = **created;
  AppStateService app_state;
  LauncherState state;
  // Nothing is expected to answer at this local address, which is what makes the download fail
  // below.
  LauncherUpdaterService updater(LauncherUpdaterOptions{.feed_url = "http://127.0.0.1:1/RELEASES"});
  ShellUpdaterDesktop updater_desktop(app);
  updater.SetDesktop(&updater_desktop);
  std::string dialog;
  std::jthread page([&] {
    runStartupTask(app, app_state, updater, state);
    updater.DoUpdate(0);  // returns once the dialog is dismissed
  });
  std::jthread user([&] {
    for (int i = 0; i < 1000; ++i) {
      auto doc = JsonDocument::Parse("{}");
      auto desktop = app.GetBackend().DesktopOp("desktop", doc->Root());
      // An open dialog shows as a list that begins with an object; an empty list does not match.
      // The search goes on for up to 1000 * 10 ms = 10 s.
      if (desktop && desktop->find(R"("dialogs":[{)") != std::string::npos) {
        dialog = *desktop;
        auto done = JsonDocument::Parse(R"({"id":"1"})");
        EXPECT_TRUE(app.GetBackend().DesktopOp("dialog-done", done->Root()));
        return;
      }
      std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "no dialog";
    app.Quit();
  });
  ASSERT_TRUE(app.Run());  // the updater quits the application
  page.join();
  // dialog is written by the user thread without a lock, so it is read only after this join.
  user.join();
  // In a raw string \n is a backslash and a letter, which is how the JSON text of the desktop
  // writes a line break.
  EXPECT_NE(dialog.find(R"("kind":"message","title":"Orvanta Launcher Update","message":"Failed to get update. )"
                        R"(Please try again later.\n\n[LauncherUpdaterService] GetLatestRelease: failed to download)"),
            std::string::npos)
      << dialog;
  EXPECT_EQ(app.WindowByName("check-for-update"), nullptr);
  EXPECT_FALSE(state.mainWindow.load()->IsVisible());
  // The flag stays set although the update failed.
  EXPECT_TRUE(updater.HasUpdateStarted());
}

TEST(MainWindow, SecondStartBeforeTheMainWindowExistsDoesNothing) {
  LauncherState state;
  int calls = 0;
  scheme::DeepLinkTargets targets;
  targets.navigate = [&](const std::string&) { ++calls; };
  // The arguments hold no link, so no target is called, and showing a window that is still null
  // has to be a no-op.
  handlers::handleSecondInstance({"launcher"}, targets, [&] { ShowAndFocusMainWindow(state); });
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(state.mainWindow.load(), nullptr);
}

}  // namespace
}  // namespace orv
