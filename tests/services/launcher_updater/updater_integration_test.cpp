// The self-update's download against the devstack's release feed when the
// download stops moving, and when the launcher quits while it runs.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/fs.h"
#include "devstack/devstack.h"
#include "services/launcher_updater/launcher_updater_service.h"
#include "test_util/temp_dir.h"

namespace orv {
namespace {

using namespace std::chrono_literals;

class UpdaterDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = devstack::Devstack::Start(devstack::Options{.data_dir = tmp_.Path() + "/devstack", .seed_content = false});
    ASSERT_TRUE(d) << d.error().Message();
    stack_ = std::move(*d);
    ASSERT_TRUE(WriteFile(tmp_.Path() + "/release", std::string(64 << 10, 'n'), 0755));
    ASSERT_TRUE(stack_->PublishRelease("9.0.0", tmp_.Path() + "/release"));
    ASSERT_TRUE(WriteFile(program_, "old launcher", 0755));
    ASSERT_TRUE(MkdirAll(tmp_.Path() + "/tmp", 0700));
    stack_->StallReleaseDownloads(true);
  }
  void TearDown() override {
    if (stack_) stack_->StallReleaseDownloads(false);
  }

  LauncherUpdaterOptions Options(Duration stall) {
    LauncherUpdaterOptions o;
    o.feed_url = ReleaseFeedUrl(stack_->FeedBase());
    o.executable_path = program_;
    o.args = std::vector<std::string>{};
    o.temp_dir = tmp_.Path() + "/tmp";
    o.download_stall_timeout = stall;
    o.run_script = [this](const std::string&) {
      ++scripts_;
      return Status{};
    };
    o.exit_process = [](int) {};
    return o;
  }
  // Nothing swapped or started, and nothing left in the temporary folder.
  void ExpectNothingInstalled() {
    EXPECT_EQ(scripts_.load(), 0);
    EXPECT_FALSE(*Exists(program_ + ".update"));
    EXPECT_TRUE(ReadDir(tmp_.Path() + "/tmp")->empty());
    EXPECT_EQ(*ReadFile(program_), "old launcher");
  }

  TempDir tmp_;
  std::unique_ptr<devstack::Devstack> stack_;
  const std::string program_ = tmp_.Path() + "/orvanta-launcher";
  std::atomic<int> scripts_{0};
};

TEST_F(UpdaterDownloadTest, AStalledDownloadFailsWithTheDialogText) {
  LauncherUpdaterService updater(Options(1s));
  auto s = updater.RunUpdate(0);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Message().starts_with("Failed to download update. Please try again later.\n\n"))
      << s.error().Message();
  EXPECT_TRUE(s.error().Is(ErrTimeout)) << s.error().Message();
  ExpectNothingInstalled();
}

TEST_F(UpdaterDownloadTest, QuittingDuringTheDownloadCancelsItWithoutSwapping) {
  LauncherUpdaterService updater(Options(60s));
  std::optional<Status> result;
  std::jthread update([&] { result = updater.RunUpdate(0); });
  // The download is under way once its temporary file exists.
  for (int i = 0; i < 500 && ReadDir(tmp_.Path() + "/tmp")->empty(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_FALSE(ReadDir(tmp_.Path() + "/tmp")->empty());
  updater.Cancel();
  update.join();
  ASSERT_TRUE(result && !*result);
  EXPECT_TRUE(result->error().Is(ErrUpdateCancelled)) << result->error().Message();
  ExpectNothingInstalled();
}

}  // namespace
}  // namespace orv
