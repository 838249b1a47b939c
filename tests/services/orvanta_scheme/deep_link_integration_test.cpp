// Launch links against the real game-start service: the demo game of the
// devstack installed in a temporary folder, its client-session token from
// the devstack, and a link whose "exec" tries to leave the install folder.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <thread>

#include "base/fs.h"
#include "base/strings.h"
#include "devstack/demo_content.h"
#include "devstack/demo_game/launch_record.h"
#include "devstack/devstack.h"
#include "services/orvanta_scheme/orvanta_scheme.h"
#include "services/view/view_service.h"
#include "shell/frontend.h"
#include "test_util/env.h"
#include "test_util/memory_credential_store.h"
#include "test_util/process.h"
#include "test_util/recording_frontend.h"
#include "test_util/temp_dir.h"
#include "test_util/wine.h"

namespace orv::scheme {
namespace {

using namespace std::chrono_literals;

using demo_game::LaunchRecord;

// Copies the folder `from` with everything in it to `to`, made new.
Status CopyTree(const std::string& from, const std::string& to) {
  // Goes down into subfolders by calling itself and stops at the first error, leaving what was
  // copied so far. The files' mode bits are not carried over.
  auto entries = ReadDir(from);
  if (!entries) return Fail(entries.error());
  if (auto made = MkdirAll(to, 0755); !made) return made;
  for (const DirEntry& e : *entries) {
    const std::string src = from + "/" + e.name, dst = to + "/" + e.name;
    if (e.is_dir) {
      if (auto copied = CopyTree(src, dst); !copied) return copied;
      continue;
    }
    auto bytes = ReadFile(src);
    if (!bytes) return Fail(bytes.error());
    if (auto written = WriteFile(dst, *bytes); !written) return written;
  }
  return {};
}

// Gives each test its own devstack, logged-in client, installed game and start service. Follow
// sends a link through the real handler, results_ holds what the service answered, and
// WaitForLaunches reads what the started game logged about itself, so both ends of a launch can be
// checked.
class DeepLinkLaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = devstack::Devstack::Start({.content_cache_dir = ORV_DEVSTACK_TEST_CACHE});
    ASSERT_TRUE(started) << started.error().Message();
    stack_ = std::move(*started);
    auto api = api::NewApiClient(stack_->ApiBase());
    ASSERT_TRUE(api);
    api_ = std::move(*api);
    ASSERT_TRUE(api_->Client.Login(stack_->DemoPlayer().email, stack_->DemoPlayer().password, false));

    install_ = tmp_.Path() + "/Krelon main";
    // The tests add files and links to the install folder, so they work on a copy and leave the
    // devstack's own tree alone.
    ASSERT_TRUE(CopyTree(stack_->DemoGameTree(1), install_));
    // App "1" and branch "main" are the keys under which the tests later ask for the running
    // process.
    ASSERT_TRUE(store_.SetBranchConfig("1", game::BranchConfig{.BranchName = "main", .InstallPath = install_}));
    // Has to be set before a launch, because the game inherits its environment when it starts.
    SetEnv("ORVANTA_DEMO_GAME_LOG", tmp_.Path() + "/launches.jsonl");
    start_ = std::make_unique<GameStartService>(*api_, store_);

    // The targets are the real ones except for this one, which still calls the service but keeps a
    // copy of its answer.
    targets_ = ServiceTargets(view_, *start_);
    // The handler reports nothing; the test keeps what the service answered.
    targets_.start_game_with_options = [this](const std::string& app, const std::string& branch,
                                              const StartGameOptions& o) {
      results_.push_back(start_->StartGameWithOptions(app, branch, o));
      return results_.back();
    };
  }
  void TearDown() override {
    if (auto [pid, running] = start_->GetRunningPID("1", "main"); running) KillProcessId(pid);
  }
  // Looks up to 200 times, 20 ms apart, so for about 4 seconds. It returns what there is even when
  // that is fewer than n, so callers check the size. With 0 it looks once and does not wait.
  std::vector<LaunchRecord> WaitForLaunches(size_t n) {
    std::vector<LaunchRecord> out;
    for (int i = 0; i < 200; ++i) {
      out = demo_game::ReadLaunchLog(tmp_.Path() + "/launches.jsonl");
      if (out.size() >= n) break;
      std::this_thread::sleep_for(20ms);
    }
    return out;
  }
  void Follow(const std::string& link) {
    auto url = net::ParseUrl(link);
    // A failed ASSERT leaves only this helper, not the test. The callers notice because results_
    // then stays empty.
    ASSERT_TRUE(url) << url.error().Message();
    handleDeepLink(*url, targets_);
  }

  // Members are built in this order and destroyed in reverse. The store needs the folder, the
  // credentials and the bus before it, and the start service must go before the client and store
  // it was given.
  TempDir tmp_;
  std::unique_ptr<devstack::Devstack> stack_;
  std::unique_ptr<api::ApiClient> api_;
  MemoryCredentialStore creds_;
  Bus bus_;
  game::ConfigStore store_{tmp_.Path() + "/data", creds_, bus_};
  ViewService view_{bus_};
  std::unique_ptr<GameStartService> start_;
  std::string install_;
  DeepLinkTargets targets_;
  std::vector<Status> results_;
};

TEST_F(DeepLinkLaunchTest, ArgsStartTheDemoGameWithTheDefaultExecutable) {
  Follow("orvanta://launch/krelon?args=%5B%22-connect%22%2C%22127.0.0.1%3A7000%22%5D");
  ASSERT_EQ(results_.size(), 1U);
  ASSERT_TRUE(results_[0]) << results_[0].error().Message();
  const auto launches = WaitForLaunches(1);
  ASSERT_EQ(launches.size(), 1U);
  const auto& args = launches[0].Args;
  // The link's two arguments come first, the profile's follow from index 2, and the session token
  // is last at index 4.
  ASSERT_EQ(args.size(), 5U) << V(args);
  EXPECT_EQ(args[0], "-connect");
  EXPECT_EQ(args[1], "127.0.0.1:7000");
  EXPECT_EQ(args[2], "-windowed") << "then the first start profile's own arguments";
  EXPECT_EQ(args[4], "-aicst=" + api_->Online.GetClientSessionToken(1));
  EXPECT_TRUE(start_->GetRunningPID("1", "main").second);
}

TEST_F(DeepLinkLaunchTest, ExecLeavingTheInstallFolderIsRefused) {
  // When run, the script creates "outside.sh.ran" beside itself, which is how an unwanted start
  // would show.
  ASSERT_TRUE(WriteFile(tmp_.Path() + "/outside.sh", "#!/bin/sh\ntouch \"$0.ran\"\n", 0755));
  // The path is encoded twice: "..%252Foutside.sh" becomes "..%2Foutside.sh" and then
  // "../outside.sh". The second case first enters a folder that exists and climbs out from there.
  // The last error text comes from the system, so it is asked for here and not written out.
  std::vector<std::pair<std::string, std::string>> cases = {
      {"..%252Foutside.sh", "path escapes base directory"},
      {"bin%252F..%252F..%252Foutside.sh", "path escapes base directory"},
      // An absolute path is taken inside the install folder, where it is not.
      {"%252Fbin%252Fsh", "unsafe or invalid path: " + RealPath(install_ + "/bin/sh").error().Message()},
  };
  // Wine reports success for links it does not make: the link case needs a real one.
  const bool linked = MakeSymlink(tmp_.Path() + "/outside.sh", install_ + "/bin/shortcut").has_value() &&
                      Lstat(install_ + "/bin/shortcut").has_value();
  // The link's own path has no ".." in it, so only resolving the link shows that it leads outside.
  if (linked || !RunsUnderWine()) cases.emplace_back("bin%252Fshortcut", "path escapes base directory");
  for (const auto& [exec, error] : cases) {
    results_.clear();
    Follow("orvanta://launch/krelon?exec=" + exec);
    ASSERT_EQ(results_.size(), 1U) << exec;
    ASSERT_FALSE(results_[0]) << exec;
    EXPECT_EQ(results_[0].error().Message(), error) << exec;
  }
  EXPECT_FALSE(start_->GetRunningPID("1", "main").second);
  EXPECT_FALSE(Exists(tmp_.Path() + "/outside.sh.ran").value());
  EXPECT_TRUE(WaitForLaunches(0).empty());
}

// A script the system runs as it is: by its mode bits on Linux, by its name
// on Windows.
#ifdef _WIN32
constexpr const char* kScript = "bin/tool.cmd";
constexpr const char* kScriptText = "@exit 0\r\n";
#else
constexpr const char* kScript = "bin/tool.sh";
constexpr const char* kScriptText = "#!/bin/sh\nexit 0\n";
#endif

TEST_F(DeepLinkLaunchTest, ExecStartsOnlyPrograms) {
  struct Case {
    std::string file;
    std::string content;  // empty: the demo game's own program
    mode_t mode;
    bool starts;
  };
  // The mode bits do not decide: a native program with 0644 starts, while a data file that begins
  // like a script does not.
  const std::vector<Case> cases = {
      {"data/level.dat", "#!/bin/sh\ntouch \"$0.ran\"\n", 0644, false},  // not a program, whatever it holds
      {"bin/copy", "", 0644, true},                                      // a native program by its bytes
      {kScript, kScriptText, 0755, true},                                // already executable
  };
  for (const Case& c : cases) {
    const std::string path = install_ + "/" + c.file;
    ASSERT_TRUE(MkdirAll(DirName(path), 0755));
    ASSERT_TRUE(c.content.empty() ? WriteFile(path, *ReadFile(install_ + "/" + devstack::kDemoGameExec), c.mode)
                                  : WriteFile(path, c.content, c.mode));
    ASSERT_TRUE(SetMode(path, c.mode));
    // Read back from the file because the system may not keep exactly the bits that were asked
    // for.
    const mode_t mode = Stat(path)->mode;
    results_.clear();
    // Forgets the previous row's game, so the checks below speak of this row alone.
    start_->DeleteRunningPID("1", "main");
    // Encodes twice, as in the links above: "data/level.dat" becomes "data%252Flevel.dat".
    Follow("orvanta://launch/krelon?exec=" + net::QueryEscape(net::QueryEscape(c.file)));
    ASSERT_EQ(results_.size(), 1U) << c.file;
    EXPECT_EQ(results_[0].has_value(), c.starts)
        << c.file << ": " << (results_[0] ? "" : results_[0].error().Message());
    if (!c.starts) {
      EXPECT_EQ(results_[0].error().Message(), c.file + " is not a program");
      EXPECT_EQ(Stat(path)->mode, mode) << "left as it was";
      EXPECT_FALSE(start_->GetRunningPID("1", "main").second);
    } else if (auto [pid, running] = start_->GetRunningPID("1", "main"); running) {
      KillProcessId(pid);
    }
  }
  // Gives a script started against the rule a moment to leave its mark before the check.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(*Exists(install_ + "/data/level.dat.ran")) << "never run";
}

TEST_F(DeepLinkLaunchTest, ConfirmationMailLinkOpensTheConfirmationView) {
  RecordingFrontend frontend;
  SetCurrentFrontend(&frontend);
  ASSERT_TRUE(api_->User.ResendEmailValidationEmail("player.alt@orvanta.test"));
  const auto outbox = stack_->Outbox();
  ASSERT_FALSE(outbox.empty());
  std::string link;
  for (const auto& line : Split(outbox.back().body, "\n")) {
    if (line.starts_with("orvanta://")) link = line;
  }
  auto found = DetectUsage({"/opt/orvanta-launcher", link});
  // Two levels: the first tells that the arguments were read without error, the second that there
  // was a link among them.
  ASSERT_TRUE(found && found->has_value()) << link;
  handleDeepLink(**found, targets_);
  SetCurrentFrontend(nullptr);

  const auto events = frontend.Events();
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0].name, "service:view:navigate");
  const std::string want = "/account/settings?validate-email&token=" + outbox.back().token;
  // The event's arguments form a JSON array with the page's path as its only entry.
  EXPECT_EQ(events[0].data_json, "[" + *EncodeJson(want) + "]");
  // The token the page gets is the one the account API accepts.
  EXPECT_TRUE(api_->User.ValidateUserEmail(outbox.back().token));
}

}  // namespace
}  // namespace orv::scheme
