// The self-update against the devstack's signed release feed: what a trusted
// signature lets through and what is refused, a download that grows past its
// listing, one that stops moving, and the launcher quitting while it runs.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/digest.h"
#include "base/fs.h"
#include "base/signing.h"
#include "base/strings.h"
#include "devstack/devstack.h"
#include "net/http.h"
#include "services/launcher_updater/feed_signature.h"
#include "services/launcher_updater/launcher_updater_service.h"
#include "test_util/temp_dir.h"

namespace orv {
namespace {

using namespace std::chrono_literals;

const std::string kPrefix = "[LauncherUpdaterService] GetLatestRelease: ";

// A launcher beside which updates land, its temporary folder, and an updater
// whose swap script and exit are only counted.
class UpdaterAgainstDevstack : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(WriteFile(program_, "old launcher", 0755));
    ASSERT_TRUE(MkdirAll(tmp_.Path() + "/tmp", 0700));
  }
  void StartDevstack(bool signed_feed = true) {
    auto d = devstack::Devstack::Start(devstack::Options{
        .data_dir = tmp_.Path() + "/devstack", .seed_content = false, .sign_release_feed = signed_feed});
    ASSERT_TRUE(d) << d.error().Message();
    stack_ = std::move(*d);
  }
  LauncherUpdaterOptions Options(std::string keys) {
    LauncherUpdaterOptions o;
    o.feed_url = ReleaseFeedUrl(stack_->FeedBase());
    o.executable_path = program_;
    o.args = std::vector<std::string>{};
    o.temp_dir = tmp_.Path() + "/tmp";
    o.release_keys = std::move(keys);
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
  std::string FeedText() {
    return *ReadFileOver(stack_->FeedBase() + "/orvantalauncher/" + std::string(kReleasePlatform) + "/RELEASES");
  }
  static Result<std::string> ReadFileOver(const std::string& url);

  TempDir tmp_;
  std::unique_ptr<devstack::Devstack> stack_;
  const std::string program_ = tmp_.Path() + "/orvanta-launcher";
  std::atomic<int> scripts_{0};
};

Result<std::string> UpdaterAgainstDevstack::ReadFileOver(const std::string& url) {
  net::HttpClient client;
  auto res = client.Do(net::Request{.url = url});
  if (!res) return Fail(res.error());
  return res->body;
}

TEST_F(UpdaterAgainstDevstack, ASignedFeedUpdatesAndEveryOtherIsRefusedWithNothingInstalled) {
  StartDevstack();
  const std::string key = stack_->ReleaseKey();
  ASSERT_TRUE(ParseReleaseKeys(key) && ParseReleaseKeys(key)->size() == 1) << key;
  // The development key stays with the data folder, as private as this
  // system keeps a file of mode 0600.
  ASSERT_TRUE(WriteFile(tmp_.Path() + "/private", "", 0600));
  EXPECT_EQ(Stat(tmp_.Path() + "/devstack/release-signing.key")->mode & 0777,
            Stat(tmp_.Path() + "/private")->mode & 0777);
  ASSERT_TRUE(WriteFile(tmp_.Path() + "/release", "new launcher 9.0.0", 0755));
  ASSERT_TRUE(stack_->PublishRelease("9.0.0", tmp_.Path() + "/release"));
  auto stranger = GenerateSigningKey();
  ASSERT_TRUE(stranger);

  // Refusals first: each is the failed check the update page shows, and the
  // launcher goes on as it is.
  const std::string feed = FeedText();
  const std::string refused = kPrefix + "release info refused: ";
  struct Case {
    const char* what;
    std::optional<std::string> signature;  // served instead of the devstack's own
    std::string keys;
    std::string error;
  };
  const Case cases[] = {
      {"a feed changed after signing",
       SignatureFileText(*Sign(*ReadFile(tmp_.Path() + "/devstack/release-signing.key"), feed + "# changed\n")), key,
       refused + "the signature is by none of the 1 trusted release key: made with another key, or the release info "
                 "changed after signing"},
      {"a signature by an unknown key", SignatureFileText(*Sign(stranger->private_pem, feed)), key,
       refused + "the signature is by none of the 1 trusted release key: made with another key, or the release info "
                 "changed after signing"},
      {"a malformed signature file", "<html>gateway timeout</html>", key,
       refused + "the signature file is malformed: invalid base64 character \"<\""},
  };
  for (const Case& c : cases) {
    stack_->OverrideReleaseSignature(c.signature);
    LauncherUpdaterService updater(Options(c.keys));
    auto check = updater.HasUpdateAvailable();
    ASSERT_FALSE(check) << c.what;
    EXPECT_EQ(check.error().Message(), c.error) << c.what;
    auto run = updater.RunUpdate(0);
    ASSERT_FALSE(run) << c.what;
    EXPECT_EQ(run.error().Message(), "Failed to get update. Please try again later.\n\n" + c.error) << c.what;
    ExpectNothingInstalled();
  }
  stack_->OverrideReleaseSignature(std::nullopt);

  // The devstack's own signature, trusted as the second key of two (a
  // publisher moving to a new key): downloaded, checked and swapped.
  LauncherUpdaterService updater(Options(Base64Encode(stranger->public_key) + "," + key));
  ASSERT_EQ(updater.HasUpdateAvailable().value_or(false), true);
  ASSERT_TRUE(updater.RunUpdate(0));
  EXPECT_EQ(scripts_.load(), 1);
  EXPECT_EQ(*ReadFile(program_ + ".update"), "new launcher 9.0.0");
}

TEST_F(UpdaterAgainstDevstack, AMissingSignatureOlderReleasesAndAnOversizedDownloadAreRefused) {
  StartDevstack(/*signed_feed=*/false);
  ASSERT_TRUE(WriteFile(tmp_.Path() + "/release", "new launcher", 0755));
  // The devstack lists the running build itself; an older one beside it.
  ASSERT_TRUE(stack_->PublishRelease("0.9.0", tmp_.Path() + "/release"));
  auto key = GenerateSigningKey();
  ASSERT_TRUE(key);
  {
    LauncherUpdaterService updater(Options(Base64Encode(key->public_key)));
    auto check = updater.HasUpdateAvailable();
    ASSERT_FALSE(check);
    EXPECT_EQ(check.error().Message(),
              kPrefix + "release info refused: the signature file is missing: the release server answered status 404");
  }
  // Unsigned and not asked to be: the feed is read, and nothing in it is newer.
  LauncherUpdaterService updater(Options(""));
  EXPECT_EQ(updater.HasUpdateAvailable().value_or(true), false);
  auto run = updater.RunUpdate(0);
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().Message(), "Failed to get update. Please try again later.\n\n" + kPrefix +
                                       "no release newer than the running v1.0.1-alpha0");
  ExpectNothingInstalled();

  // A release whose file is larger than the feed lists is cut off.
  const std::string url = stack_->FeedBase() + "/orvantalauncher/" + std::string(kReleasePlatform) + "/0.9.0/release";
  ASSERT_TRUE(stack_->AddReleaseFeedLine("v9.0.1 " + Sha256Hex("new launcher") + " " + url + " 5"));
  run = updater.RunUpdate(0);
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().Message(),
            "Failed to download update. Please try again later.\n\n"
            "the download is larger than its listed size of 5 bytes");
  ExpectNothingInstalled();
}

class UpdaterDownloadTest : public UpdaterAgainstDevstack {
 protected:
  void SetUp() override {
    UpdaterAgainstDevstack::SetUp();
    StartDevstack();
    ASSERT_TRUE(WriteFile(tmp_.Path() + "/release", std::string(64 << 10, 'n'), 0755));
    ASSERT_TRUE(stack_->PublishRelease("9.0.0", tmp_.Path() + "/release"));
    stack_->StallReleaseDownloads(true);
  }
  void TearDown() override {
    if (stack_) stack_->StallReleaseDownloads(false);
  }

  LauncherUpdaterOptions Options(Duration stall) {
    LauncherUpdaterOptions o = UpdaterAgainstDevstack::Options(stack_->ReleaseKey());
    o.download_stall_timeout = stall;
    return o;
  }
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
