/*
 * Runs the application shell on a headless backend and checks windows, dialogs, tray, clipboard
 * and the hand-over between two starts. Where the event loop is needed, Run() holds the test
 * thread while a second thread acts as program or user, through the application's own calls or the
 * backend's desktop operations. That thread must end with Quit(), or Run() would not return.
 * Window and tray events arrive on the event thread, so tests wait for them in a locked log.
 */
#include "shell/application.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "shell/headless_backend.h"
#include "test_util/temp_dir.h"

namespace orv::shell {
namespace {

using namespace std::chrono_literals;

// Window events as they arrive on the event thread.
class EventLog {
 public:
  void Add(std::string e) {
    std::lock_guard lock(mu_);
    events_.push_back(std::move(e));
    cv_.notify_all();
  }
  // Waits up to five seconds and returns false on timeout. The count covers everything since the
  // log was created, so n is a running total and not the number of new events.
  bool WaitCount(const std::string& e, size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 5s, [&] { return Count(e) >= n; });
  }
  size_t CountOf(const std::string& e) {
    std::lock_guard lock(mu_);
    return Count(e);
  }

 private:
  // The caller must hold mu_. Taking the lock here would deadlock, since WaitCount calls this from
  // its wait condition with the mutex already held.
  size_t Count(const std::string& e) const {
    return static_cast<size_t>(std::count(events_.begin(), events_.end(), e));
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> events_;
};

void Record(Window* w, EventLog& log) {
  for (WindowEvent e : {WindowEvent::kShow, WindowEvent::kHide, WindowEvent::kFocus, WindowEvent::kLostFocus,
                        WindowEvent::kMinimise, WindowEvent::kUnMinimise}) {
    // The log is captured by reference and must outlive the window's callbacks. The event is
    // copied because the loop variable is gone when they run.
    w->On(e, [&log, e] { log.Add(WindowEventName(e)); });
  }
}

std::unique_ptr<Application> NewApp(bool quit_on_last = true) {
  ApplicationOptions o;
  o.name = "test";
  o.backend = NewHeadlessBackend(HeadlessOptions{ScreenSize{1366, 768}});
  o.quit_on_last_window_closed = quit_on_last;
  auto app = Application::Create(std::move(o));
  EXPECT_TRUE(app.has_value());
  return std::move(*app);
}

// Quits the application however the test thread ends, so that a failed
// assertion cannot leave Run() waiting.
struct QuitOnExit {
  // Tests that reach their own Quit() call it a second time here, so Quit() has to accept repeated
  // calls.
  Application& app;
  ~QuitOnExit() { app.Quit(); }
};

// The holder keeps the document alive while its root is in use, and the next call with the same
// holder replaces it. The text must be valid JSON, as the parse result is used unchecked.
JsonValue Parsed(const std::string& text, std::optional<JsonDocument>& holder) {
  holder = std::move(*JsonDocument::Parse(text));
  return holder->Root();
}

TEST(Application, WindowHiddenInItsCreatingTaskNeverShows) {
  auto app = NewApp();
  EventLog log;
  Window* main = nullptr;
  std::jthread startup([&] {
    QuitOnExit guard{*app};
    // Before the loop runs: this waits until it starts.
    app->RunOnUiThread([&] {
      main = app->NewWindow(WindowOptions{.name = "mainwindow", .width = 300, .height = 200});
      Record(main, log);
      // Hiding the window within the task that creates it cancels its automatic first show.
      main->Hide();
    });
    // This window is left alone and shows itself, which proves that first shows are being
    // delivered by the time the hidden one is checked.
    app->RunOnUiThread([&] { Record(app->NewWindow(WindowOptions{.name = "other"}), log); });
    ASSERT_TRUE(log.WaitCount("WindowShow", 1));  // the other window's own first show
    EXPECT_FALSE(main->IsVisible());
    main->Show();
    main->Hide();
    main->Show();
    // One show from the other window and two from the calls above make three. The single hide
    // event belongs to the Hide() between them, so the one in the creating task sent none.
    ASSERT_TRUE(log.WaitCount("WindowShow", 3));
    EXPECT_EQ(log.CountOf("WindowHide"), 1u);
    EXPECT_TRUE(main->IsVisible());
    EXPECT_EQ(app->WindowByName("mainwindow"), main);
    app->Quit();
  });
  ASSERT_TRUE(app->Run());
  startup.join();
}

TEST(Application, PageReportsAndDesktopState) {
  auto app = NewApp();
  EventLog log;
  std::jthread worker([&] {
    QuitOnExit guard{*app};
    app->RunOnUiThread([&] {
      Record(app->NewWindow(WindowOptions{.name = "check-for-update",
                                          .title = "Update",
                                          .width = 400,
                                          .height = 175,
                                          .url = "/check-for-update.html",
                                          .frameless = true}),
             log);
    });
    ASSERT_TRUE(log.WaitCount("WindowShow", 1));
    std::optional<JsonDocument> doc;
    // The page's own focus and visibility reports become window events.
    httplib::Client c("127.0.0.1", std::stoi(app->Origin().substr(app->Origin().rfind(':') + 1)));
    // The page's requests carry the application's token in this header.
    const httplib::Headers h = {{"X-Orvanta-Token", app->Token()}};
    // The reports map in order to WindowFocus, WindowLostFocus, WindowMinimise and
    // WindowUnMinimise.
    for (const char* e : {"focus", "blur", "hidden", "visible"}) {
      auto res =
          c.Post("/api/shell", h, std::string(R"({"op":"window","window":"check-for-update","event":")") + e + "\"}",
                 "application/json");
      ASSERT_TRUE(res);
      EXPECT_EQ(res->body, R"({"result":null})");
    }
    EXPECT_TRUE(log.WaitCount("WindowFocus", 1));
    EXPECT_TRUE(log.WaitCount("WindowLostFocus", 1));
    EXPECT_TRUE(log.WaitCount("WindowMinimise", 1));
    EXPECT_TRUE(log.WaitCount("WindowUnMinimise", 1));
    // The desktop view sees the window at its size, with its tokened address.
    auto state = app->GetBackend().DesktopOp("desktop", Parsed("{}", doc));
    ASSERT_TRUE(state) << state.error().Message();
    EXPECT_NE(state->find(R"("name":"check-for-update","title":"Update","width":400,"height":175)"), std::string::npos)
        << *state;
    // Token and window name follow the "#", the part of an address that browsers do not send to
    // the server.
    EXPECT_NE(state->find("/check-for-update.html#token=" + app->Token() + "&window=check-for-update"),
              std::string::npos);
    EXPECT_NE(state->find(R"("visible":true)"), std::string::npos);
    app->Quit();
  });
  ASSERT_TRUE(app->Run());
  worker.join();
}

TEST(Application, ClosingTheLastWindowQuitsUnlessTurnedOff) {
  for (bool quit_on_last : {true, false}) {
    auto app = NewApp(quit_on_last);
    std::atomic<bool> ran_out{false};
    // Windows are created and closed directly from this thread here, without wrapping the calls in
    // RunOnUiThread.
    std::jthread worker([&] {
      QuitOnExit guard{*app};
      Window* a = app->NewWindow(WindowOptions{.name = "a"});
      Window* b = app->NewWindow(WindowOptions{.name = "b"});
      a->Close();
      // The name must be free as soon as Close() returns, while the other window is still open.
      EXPECT_EQ(app->WindowByName("a"), nullptr);
      b->Hide();  // hidden is not closed
      b->Close();
      if (!quit_on_last) {
        std::this_thread::sleep_for(50ms);
        ran_out = true;
        app->Quit();
      }
    });
    ASSERT_TRUE(app->Run());
    worker.join();
    EXPECT_EQ(ran_out.load(), !quit_on_last);
  }
}

TEST(Application, MessageDialogWaitsUntilTheDesktopDismissesIt) {
  auto app = NewApp();
  std::atomic<bool> dismissed{false};
  std::jthread caller([&] {
    // Blocks this thread until the dialog is dismissed, so the flag below tells whether the call
    // has returned.
    app->MessageDialog("Orvanta Launcher Update", "Failed to download update.");
    dismissed = true;
    app->Quit();
  });
  std::jthread user([&] {
    QuitOnExit guard{*app};
    std::optional<JsonDocument> doc;
    // Polls for up to about five seconds, 500 rounds of 10 ms, because the dialog appears at some
    // point after the other thread starts.
    for (int i = 0; i < 500; ++i) {
      auto state = app->GetBackend().DesktopOp("desktop", Parsed("{}", doc));
      if (state && state->find(R"("kind":"message","title":"Orvanta Launcher Update")") != std::string::npos) {
        EXPECT_FALSE(dismissed.load());
        // This is the application's first dialog, so its id is "1".
        auto done = app->GetBackend().DesktopOp("dialog-done", Parsed(R"({"id":"1"})", doc));
        EXPECT_TRUE(done) << done.error().Message();
        caller.join();
        return;
      }
      std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "no dialog appeared";
    app->Quit();
  });
  ASSERT_TRUE(app->Run());
  user.join();
  // On success the user thread has already joined the caller, and joining twice is an error.
  // Waiting for the user thread first makes this test reliable.
  if (caller.joinable()) caller.join();
  EXPECT_TRUE(dismissed.load());
}

TEST(Application, TrayClicksAndItemsRunOnTheEventThread) {
  auto app = NewApp();
  EventLog log;
  // Declared after the application and the log, so the jthread joins before either of them is
  // destroyed.
  std::jthread worker([&] {
    QuitOnExit guard{*app};
    app->SetTray(TrayOptions{.on_click = [&] { log.Add("click"); },
                             .menu = {TrayMenuItem{"Quit", [&] { log.Add("quit-item"); }}}});
    std::optional<JsonDocument> doc;
    ASSERT_TRUE(app->GetBackend().DesktopOp("tray-click", Parsed("{}", doc)));
    ASSERT_TRUE(app->GetBackend().DesktopOp("tray-item", Parsed(R"({"index":0})", doc)));
    // The menu has one item, at index 0. An index outside it is refused.
    EXPECT_FALSE(app->GetBackend().DesktopOp("tray-item", Parsed(R"({"index":-1})", doc)));
    EXPECT_TRUE(log.WaitCount("click", 1));
    EXPECT_TRUE(log.WaitCount("quit-item", 1));
    // The width comes from the 1366 by 768 screen that NewApp gives the headless backend.
    EXPECT_EQ(app->PrimaryScreenSize()->width, 1366);
    app->Quit();
  });
  ASSERT_TRUE(app->Run());
}

TEST(Application, ClipboardHoldsWhatTheDesktopCopied) {
  auto app = NewApp();
  std::jthread worker([&] {
    QuitOnExit guard{*app};
    std::optional<JsonDocument> doc;
    EXPECT_EQ(app->ClipboardText(), std::nullopt);
    ASSERT_TRUE(app->GetBackend().DesktopOp("clipboard", Parsed(R"({"text":"kestrel-toolsmode"})", doc)));
    EXPECT_EQ(app->ClipboardText(), "kestrel-toolsmode");
    EXPECT_FALSE(app->GetBackend().DesktopOp("clipboard", Parsed(R"({"text":1})", doc)));
    // One character over 64 KiB, 65537 in all. Like the non-string value before it, it is refused
    // and the earlier text stays.
    const std::string huge = R"({"text":")" + std::string(64 * 1024 + 1, 'x') + R"("})";
    EXPECT_FALSE(app->GetBackend().DesktopOp("clipboard", Parsed(huge, doc)));
    EXPECT_EQ(app->ClipboardText(), "kestrel-toolsmode");
    app->Quit();
  });
  ASSERT_TRUE(app->Run());
}

TEST(Application, SecondStartIsHandedToTheFirst) {
  TempDir dir;
  // Declared before the application, so what the callback writes to still exists while the
  // application can call it.
  std::mutex mu;
  std::condition_variable cv;
  std::optional<SecondStart> seen;
  ApplicationOptions first;
  first.backend = NewHeadlessBackend();
  first.single_instance_id = "test.instance";
  first.runtime_dir = dir.Path();
  first.args = {"/bin/first"};
  // Run() is not called in this test, so the hand-over has to reach this callback without the
  // event loop.
  first.on_second_instance = [&](const SecondStart& s) {
    std::lock_guard lock(mu);
    seen = s;
    cv.notify_all();
  };
  auto app = Application::Create(std::move(first));
  ASSERT_TRUE(app) << app.error().Message();

  ApplicationOptions second;
  second.backend = NewHeadlessBackend();
  second.single_instance_id = "test.instance";
  second.runtime_dir = dir.Path();
  // The quotation marks and the space check that arguments arrive unchanged and still separate.
  second.args = {"/bin/second", "orvanta://launch/krelon", "say \"hi\""};
  auto handed = Application::Create(std::move(second));
  ASSERT_FALSE(handed);
  // A hand-over is reported as an error, and this value tells it apart from a start that really
  // failed.
  EXPECT_TRUE(handed.error().Is(ErrHandedToFirstInstance));

  std::unique_lock lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return seen.has_value(); }));
  EXPECT_EQ(seen->Args, (std::vector<std::string>{"/bin/second", "orvanta://launch/krelon", "say \"hi\""}));
  EXPECT_FALSE(seen->WorkingDirectory.empty());
}

TEST(Application, AQuittingApplicationLetsTheNextStartRunByItself) {
  TempDir dir;
  // Both starts share the instance id and the runtime directory, the conditions under which the
  // test above hands the second one over.
  const auto options = [&](std::string arg) {
    ApplicationOptions o;
    o.backend = NewHeadlessBackend();
    o.single_instance_id = "test.instance";
    o.runtime_dir = dir.Path();
    o.args = {"/bin/launcher", std::move(arg)};
    return o;
  };
  std::atomic<int> taken{0};
  ApplicationOptions first_options = options("first");
  first_options.on_second_instance = [&](const SecondStart&) { ++taken; };
  auto first = Application::Create(std::move(first_options));
  ASSERT_TRUE(first);
  (*first)->Quit();
  // The first is still there, on its way out: the next start is its own.
  auto next = Application::Create(options("orvanta://launch/krelon"));
  ASSERT_TRUE(next) << next.error().Message();
  // The first application still exists here but must not have been given the second one's
  // arguments.
  EXPECT_EQ(taken.load(), 0);
}

}  // namespace
}  // namespace orv::shell
