#include <gtest/gtest.h>
#include <httplib.h>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <mutex>
#include <thread>

#include "base/app_info.h"
#include "base/digest.h"
#include "base/fs.h"
#include "base/signing.h"
#include "base/strings.h"
#ifdef _WIN32
#include "base/windows_text.h"
#include "devstack/demo_game/launch_record.h"
#include "test_util/process.h"
#endif
#include "net/loopback_server.h"
#include "services/launcher_updater/feed_signature.h"
#include "services/launcher_updater/launcher_updater_service.h"
#include "services/launcher_updater/release_feed.h"
#include "services/launcher_updater/swap_script.h"
#include "shell/frontend.h"
#include "test_util/recording_frontend.h"
#include "test_util/temp_dir.h"

namespace orv {
namespace {

// The expected messages carry this prefix for faults the updater words itself, while number
// parsing errors come without it. It names GetLatestRelease even when a download fails.
const std::string kPrefix = "[LauncherUpdaterService] GetLatestRelease: ";

TEST(ReleaseFeed, ParsesLinesAndRefusesBadOnesInOrder) {
  struct Case {
    std::string line;
    std::string want;  // %v of the release, or the error text
  };
  // An absent tag prints as nothing, which leaves two spaces after the version. Rows with two
  // faults fix the order of the checks: "1.0.-1 abc u z" reports the negative version, not the
  // unreadable size. Two spaces between fields make an empty fifth field, so that line is refused.
  // Only the tag up to the next "-" is kept, so "rc-1" becomes "rc".
  const Case cases[] = {
      {"1.0.2 abc https://x/y 100", "{{1 0 2}  abc https://x/y 100}"},
      {"1.0.2-alpha1 abc u 0", "{{1 0 2} alpha1 abc u 0}"},
      {"1.0.2-alpha1-build7 abc u -5", "{{1 0 2} alpha1 abc u -5}"},
      {"+1.0.2 abc u 1", "{{1 0 2}  abc u 1}"},
      {"1.0.2  abc u 1", kPrefix + "invalid release line format"},
      {"1.0.2 abc u", kPrefix + "invalid release line format"},
      {"1.0.2 abc u 1 extra", kPrefix + "invalid release line format"},
      {"1.0 abc u 1", kPrefix + "invalid version format"},
      {"1.0.2.3 abc u 1", kPrefix + "invalid version format"},
      {"1.x.2 abc u 1", "parsing \"x\": invalid syntax"},
      {"1.0.-1 abc u 1", kPrefix + "parsed invalid version format"},
      {"1.x.-1 abc u z", "parsing \"x\": invalid syntax"},
      {"1.0.-1 abc u z", kPrefix + "parsed invalid version format"},
      {"1.0.-1-beta abc u 1", kPrefix + "parsed invalid version format"},
      {"1.0.2-rc-1 abc u 1", "{{1 0 2} rc abc u 1}"},
      {"1.0.2 abc u 1kb", "parsing \"1kb\": invalid syntax"},
  };
  for (const Case& c : cases) {
    auto got = parseReleaseInfo(c.line);
    EXPECT_EQ(got ? V(*got) : got.error().Message(), c.want) << c.line;
  }
  // The message is only text, so this checks separately that callers can still match the error by
  // its kind.
  EXPECT_TRUE(parseReleaseInfo("1.x.2 abc u 1").error().Is(ErrSyntax));
  // Feeds may have Windows line ends, indentation and a "v" before the version, while
  // parseReleaseInfo takes none of these. Feed lines therefore go through NormaliseFeedLine first.
  // It takes off one "v" only, and a comment becomes an empty line.
  EXPECT_EQ(NormaliseFeedLine("  v1.0.2 a b 1\r"), "1.0.2 a b 1");
  EXPECT_EQ(NormaliseFeedLine("# v1.0.2 a b 1"), "");
  EXPECT_EQ(NormaliseFeedLine("vv1"), "v1");
  // The availability cases below are built around 1.0.1-alpha0. When the running version changes,
  // their expected answers have to change with it.
  EXPECT_EQ(V(RunningRelease()), "{{1 0 1} alpha0 - - 0}");
}

// A loopback release server whose feed and files the test sets.
class ReleaseServer {
 public:
  ReleaseServer() {
    server_ = *net::LoopbackServer::Start({}, [this](httplib::Server& s) { Routes(s); });
  }
  std::string Base() const { return server_->Base(); }
  void Routes(httplib::Server& s) {
    s.Get(fmt::format("/orvantalauncher/{}/RELEASES", kReleasePlatform),
          [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(mu_);
            ++feed_requests_;
            res.status = feed_status_;
            res.set_content(feed_, "text/plain");
          });
    s.Get(fmt::format("/orvantalauncher/{}/RELEASES.sig", kReleasePlatform),
          [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(mu_);
            res.status = sig_status_;
            res.set_content(sig_, "text/plain");
          });
    // A body that never ends, without a length announced first.
    s.Get("/endless", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", [](size_t, httplib::DataSink& sink) {
        const std::string piece(64 << 10, 'e');
        return sink.write(piece.data(), piece.size());
      });
    });
    s.Get("/files/(.*)", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      auto it = files_.find(req.matches[1]);
      if (it == files_.end()) {
        res.status = 404;
        res.set_content("not found", "text/plain");
        return;
      }
      res.set_content(it->second, "application/octet-stream");
    });
  }
  std::string FeedUrl() const { return ReleaseFeedUrl(Base()); }
  void SetFeed(std::string body, int status = 200) {
    std::lock_guard lock(mu_);
    feed_ = std::move(body);
    feed_status_ = status;
  }
  int FeedRequests() {
    std::lock_guard lock(mu_);
    return feed_requests_;
  }
  // Waits until the feed was asked for `n` times in all.
  bool AwaitFeedRequests(int n) {
    for (int i = 0; i < 1000 && FeedRequests() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return FeedRequests() == n;
  }
  void SetSignature(std::string text, int status = 200) {
    std::lock_guard lock(mu_);
    sig_ = std::move(text);
    sig_status_ = status;
  }
  // Publishes a file and returns its feed line.
  std::string Publish(const std::string& version, const std::string& name, const std::string& content,
                      int64_t size_in_feed, const std::string& checksum = "") {
    std::lock_guard lock(mu_);
    files_[name] = content;
    return "v" + version + " " + (checksum.empty() ? Sha256Hex(content) : checksum) + " " + Base() + "/files/" + name +
           " " + std::to_string(size_in_feed);
  }

 private:
  std::mutex mu_;
  std::string feed_;
  int feed_status_ = 200;
  int feed_requests_ = 0;
  std::string sig_;
  // Without SetSignature the signature file is missing, which suits the tests that configure no
  // release key.
  int sig_status_ = 404;
  std::map<std::string, std::string> files_;
  // Last, so that it stops before what its handlers use goes away.
  std::unique_ptr<net::LoopbackServer> server_;
};

TEST(ReleaseFeed, LatestReleaseAndUpdateAvailability) {
  ReleaseServer server;
  // With no release key an unsigned feed is taken, so these cases need no signature. One updater
  // serves all rows because it fetches the feed again on each call.
  LauncherUpdaterService updater(LauncherUpdaterOptions{.feed_url = server.FeedUrl(), .release_keys = ""});
  struct Case {
    const char* what;
    std::string feed;
    std::string latest;  // %v of the latest, or the error
    std::string update;  // "true", "false" or the error
  };
  const std::string no_eligible = kPrefix + "no eligible release found";
  // Eligible means that the three numbers are not below the running 1.0.1; the tag does not count
  // for that. So 1.0.0 alone gives an error, while an untagged 1.0.1 is returned as the latest but
  // is no update. Between equal numbers the tags compare as text, with no tag lowest: none, then
  // "aaa", "alpha0", "alpha00", "alpha1". Bad lines are passed over instead of failing the whole
  // feed.
  const Case cases[] = {
      {"only comments", "# one\n  # two\n\n", no_eligible, no_eligible},
      {"empty body", "", kPrefix + "no release info found", kPrefix + "no release info found"},
      {"the running build", "v1.0.1-alpha0 c u 5\n", "{{1 0 1} alpha0 c u 5}", "false"},
      {"a later tag", "v1.0.1-alpha0 c u 5\nv1.0.1-alpha1 d u 6\n", "{{1 0 1} alpha1 d u 6}", "true"},
      {"a later patch", "v1.0.2 c u 5\r\nv1.0.1-alpha0 c u 5\r\n", "{{1 0 2}  c u 5}", "true"},
      {"a later major with older minor", "v2.0.0 c u 5\nv1.9.9 c u 5\n", "{{2 0 0}  c u 5}", "true"},
      {"only older", "v1.0.0 c u 5\nv0.9.9-alpha9 c u 5\n", no_eligible, no_eligible},
      {"untagged sorts after alpha0", "v1.0.1 c u 5\nv1.0.1-alpha0 c u 5\n", "{{1 0 1} alpha0 c u 5}", "false"},
      // Only a release after the running one in the feed's order is an update.
      {"untagged alone is older", "v1.0.1 c u 5\n", "{{1 0 1}  c u 5}", "false"},
      {"an older tag of the same version", "v1.0.1-aaa c u 5\nv1.0.1 c u 5\n", "{{1 0 1} aaa c u 5}", "false"},
      {"duplicates of the running build", "v1.0.1-alpha0 c u 5\nv1.0.1-alpha0 c u 5\n", "{{1 0 1} alpha0 c u 5}",
       "false"},
      {"a tag after alpha0", "v1.0.1-alpha00 c u 5\n", "{{1 0 1} alpha00 c u 5}", "true"},
      {"newest anywhere in the feed", "v0.9.0 c u 5\nv1.0.2-beta c u 6\nv1.0.1-alpha0 c u 5\nv1.0.2-beta c u 6\n",
       "{{1 0 2} beta c u 6}", "true"},
      {"bad lines skipped", "v1.0.9  c u 5\nv1.0.-1 c u 5\nv1.0.1-alpha0 c u 5\n", "{{1 0 1} alpha0 c u 5}", "false"},
      {"no leading v", "1.0.3 c u 5", "{{1 0 3}  c u 5}", "true"},
  };
  for (const Case& c : cases) {
    server.SetFeed(c.feed);
    auto latest = updater.GetLatestRelease();
    EXPECT_EQ(latest ? V(*latest) : latest.error().Message(), c.latest) << c.what;
    auto update = updater.HasUpdateAvailable();
    // The result converts to true when the check worked, whatever it found. The answer itself is
    // *update, and mixing the two up would turn "no update" into "update".
    EXPECT_EQ(update ? std::string(*update ? "true" : "false") : update.error().Message(), c.update) << c.what;
  }
  // Only a 200 answer is a feed: an error page listing versions is not read.
  for (int status : {404, 500, 204}) {
    // The body would offer an update if it were read. 204 is in the list because a success status
    // other than 200 is refused too.
    server.SetFeed("v9.0.0 c u 5\n", status);
    auto err = updater.HasUpdateAvailable();
    ASSERT_FALSE(err);
    EXPECT_EQ(err.error().Message(), kPrefix + "failed to download release info: the release server answered status " +
                                         std::to_string(status));
  }
  // A body past any feed's size is not read to its end.
  server.SetFeed(std::string(2 << 20, '#'));
  // The body is 2 MiB, twice the limit. It is one long comment, so a reader without the limit
  // would end in another error, "no eligible release found".
  auto huge = updater.GetLatestRelease();
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().Message(), kPrefix + "failed to read release info: the answer is larger than 1048576 bytes");

  // Nothing is expected to listen on port 1, so the connection itself fails. The reason after the
  // prefix depends on the system, hence only the start of the message is compared.
  LauncherUpdaterService unreachable(
      LauncherUpdaterOptions{.feed_url = "http://127.0.0.1:1/RELEASES", .release_keys = ""});
  auto err = unreachable.HasUpdateAvailable();
  ASSERT_FALSE(err);
  EXPECT_TRUE(err.error().Message().starts_with(kPrefix + "failed to download release info: "))
      << err.error().Message();
  // The slash at the end of the base address must not be doubled in the feed's address.
  EXPECT_EQ(ReleaseFeedUrl("https://releases.example/"),
            "https://releases.example/orvantalauncher/" + std::string(kReleasePlatform) + "/RELEASES");
}

TEST(ReleaseFeed, AStartedCheckAnswersTheNextQuestionOnlyAndOnce) {
  ReleaseServer server;
  LauncherUpdaterService updater(LauncherUpdaterOptions{.feed_url = server.FeedUrl(), .release_keys = ""});
  server.SetFeed("v1.0.2 c u 5\n");
  updater.PrefetchLatestRelease();
  updater.PrefetchLatestRelease();  // one check under way at a time
  ASSERT_TRUE(server.AwaitFeedRequests(1));
  server.SetFeed("v1.0.1-alpha0 c u 5\n");
  auto first = updater.HasUpdateAvailable();
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_TRUE(*first);  // the answer the check got, not asked again
  EXPECT_EQ(server.FeedRequests(), 1);
  auto second = updater.HasUpdateAvailable();
  ASSERT_TRUE(second) << second.error().Message();
  EXPECT_FALSE(*second);  // taken once: the next question asks anew
  EXPECT_EQ(server.FeedRequests(), 2);

  // A check that failed is the next question's failure, word for word.
  server.SetFeed("v9.0.0 c u 5\n", 500);
  updater.PrefetchLatestRelease();
  ASSERT_TRUE(server.AwaitFeedRequests(3));
  server.SetFeed("v9.0.0 c u 5\n");
  auto failed = updater.HasUpdateAvailable();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(),
            kPrefix + "failed to download release info: the release server answered status 500");
}

TEST(ReleaseFeed, ASignedFeedIsTakenOnlyWithASignatureOfATrustedKey) {
  ReleaseServer server;
  auto trusted = GenerateSigningKey(), other = GenerateSigningKey();
  ASSERT_TRUE(trusted && other);
  const std::string trusted_key = Base64Encode(trusted->public_key), other_key = Base64Encode(other->public_key);
  const std::string feed = "# releases\nv1.0.2 c u 5\n";
  // Signs the exact bytes of the text and wraps them as the signature file holds them. Passing
  // another text or another key than the served feed calls for gives the refused cases.
  const auto signature = [&](const SigningKeyPair& key, const std::string& text) {
    return SignatureFileText(*Sign(key.private_pem, text));
  };
  struct Case {
    const char* what;
    std::string keys;
    std::string served_feed;
    std::string sig;
    int sig_status;
    std::string error;  // after "release info refused: "; empty: the feed is taken
  };
  const std::string no_match = "the signature is by none of the ";
  // An Ed25519 signature has 64 bytes, which is 88 characters in base64, so substr(0, 88) drops
  // just the line break. Keys are separated by commas, blanks around them are ignored, and a blank
  // list means no key. One unreadable key refuses the feed even though the other key made the
  // signature, so a mistake in the key list does not go unnoticed.
  const Case cases[] = {
      {"signed by the trusted key", trusted_key, feed, signature(*trusted, feed), 200, ""},
      {"signature without its line break", trusted_key, feed, signature(*trusted, feed).substr(0, 88), 200, ""},
      {"the second of two keys", other_key + ", " + trusted_key, feed, signature(*trusted, feed), 200, ""},
      {"no key: the feed is taken unsigned", " ", feed, "", 404, ""},
      {"changed after signing", trusted_key, feed + "v9.9.9 c u 5\n", signature(*trusted, feed), 200,
       no_match + "1 trusted release key: made with another key, or the release info changed after signing"},
      {"signed by an unknown key", trusted_key, feed, signature(*other, feed), 200,
       no_match + "1 trusted release key: made with another key, or the release info changed after signing"},
      {"signature missing", trusted_key, feed, "not found", 404,
       "the signature file is missing: the release server answered status 404"},
      {"signature not base64", trusted_key, feed, "not-a-signature!\n", 200,
       "the signature file is malformed: invalid base64 character \"-\""},
      {"signature cut short", trusted_key, feed, Base64Encode(std::string(63, 's')), 200,
       "the signature file is malformed: it holds 63 bytes, an Ed25519 signature 64"},
      {"signature file too large", trusted_key, feed, std::string(8192, 'A'), 200,
       "the signature file could not be read: the answer is larger than 4096 bytes"},
      {"a key that does not read", trusted_key + ",c2hvcnQ=", feed, signature(*trusted, feed), 200,
       "trusted release key 2 of 2 (\"c2hvcnQ=\") is not a 32-byte Ed25519 public key in base64"},
  };
  for (const Case& c : cases) {
    server.SetFeed(c.served_feed);
    server.SetSignature(c.sig, c.sig_status);
    // The keys are part of the options, so each row needs an updater of its own.
    LauncherUpdaterService updater(LauncherUpdaterOptions{.feed_url = server.FeedUrl(), .release_keys = c.keys});
    auto latest = updater.GetLatestRelease();
    if (c.error.empty()) {
      // gtest evaluates the streamed text only when the check fails, so error() is not asked of a
      // good result.
      EXPECT_TRUE(latest) << c.what << ": " << latest.error().Message();
      continue;
    }
    ASSERT_FALSE(latest) << c.what;
    EXPECT_EQ(latest.error().Message(), kPrefix + "release info refused: " + c.error) << c.what;
    // The page shows the same refusal as a failed check.
    auto update = updater.HasUpdateAvailable();
    ASSERT_FALSE(update) << c.what;
    EXPECT_EQ(update.error().Message(), latest.error().Message());
  }
}

// Surroundings for a download: an installed "old launcher", a separate temporary folder, the
// server, and recorders for what the updater does to the outside. It has to be declared before the
// updater, whose callbacks point into it.
struct DownloadFixture {
  DownloadFixture() {
    program = dir.Path() + "/bin/orvanta-launcher";
    (void)MkdirAll(dir.Path() + "/bin", 0755);
    (void)MkdirAll(temp.Path(), 0755);
    (void)WriteFile(program, "old launcher", 0755);
    // The current frontend is global and points at a member here, so the destructor has to clear
    // it before that member goes away.
    SetCurrentFrontend(&frontend);
  }
  ~DownloadFixture() { SetCurrentFrontend(nullptr); }
  LauncherUpdaterOptions Options() {
    // The callbacks only record: the script is not run and the process does not end, so RunUpdate
    // returns to the test. The limit of 1 << 20 is the 1048576 bytes that the size errors name.
    // Designated initialisers must follow the order in which the options struct declares its
    // fields.
    return LauncherUpdaterOptions{.feed_url = server.FeedUrl(),
                                  .executable_path = program,
                                  .args = std::vector<std::string>{"orvanta://launch/krelon", "a \"quoted\" 'arg'"},
                                  .temp_dir = temp.Path(),
                                  .run_script =
                                      [this](const std::string& script) {
                                        scripts.push_back(script);
                                        return Status{};
                                      },
                                  .exit_process = [this](int status) { exits.push_back(status); },
                                  .release_keys = "",
                                  .max_download_bytes = 1 << 20};
  }
  // A folder that cannot be read gives an empty list as well.
  std::vector<std::string> TempNames() {
    std::vector<std::string> names;
    auto entries = ReadDir(temp.Path());
    if (entries) {
      for (const auto& e : *entries) names.push_back(e.name);
    }
    return names;
  }
  std::vector<double> Progress() {
    std::vector<double> out;
    for (const auto& e : frontend.Events()) {
      if (e.name != "service:launcherupdater:download-progress") continue;
      // The event data is a JSON array of one number, such as "[0.4096]". Cutting off the first
      // and last characters leaves text that stod can read; it throws when no number is there.
      out.push_back(std::stod(e.data_json.substr(1, e.data_json.size() - 2)));
    }
    return out;
  }

  TempDir dir, temp;
  std::string program;
  ReleaseServer server;
  RecordingFrontend frontend;
  // Paths of the script files handed over to be run, not their text.
  std::vector<std::string> scripts;
  std::vector<int> exits;
};

TEST(LauncherUpdater, DownloadReportsProgressPerPieceAndChecksTheDigest) {
  DownloadFixture f;
  const std::string content(10000, 'x');
  LauncherUpdaterService updater(f.Options());
  (void)WriteFile(f.program + ".update", "left over from an interrupted run");

  auto line = f.server.Publish("1.0.2", "launcher", content, 10000);
  // The digest and size in the line are the real ones here, so nothing stands in the way of the
  // install.
  ASSERT_TRUE(updater.downloadRelease(*parseReleaseInfo(NormaliseFeedLine(line))));
  // Equality with the whole content also shows that the leftover was replaced and not appended to.
  EXPECT_EQ(*ReadFile(f.program + ".update"), content);
  // Runnable as far as this system keeps such bits (Windows runs by name).
  const std::string runnable = f.dir.Path() + "/runnable";
  // A fresh file set to 0755 shows which of these bits the system keeps. Comparing with it avoids
  // a fixed number that would hold on one system only.
  ASSERT_TRUE(WriteFile(runnable, "") && SetMode(runnable, 0755));
  EXPECT_EQ(Stat(f.program + ".update")->mode & 0777, Stat(runnable)->mode & 0777);
  // 10000 bytes arrive as 4096, 4096 and 1808, so the events report 4096, 8192 and 10000 of 10000.
  // The doubles are compared exactly, which means the JSON text must keep their full precision.
  EXPECT_EQ(f.Progress(), (std::vector<double>{4096.0 / 10000, 8192.0 / 10000, 1.0}));
  EXPECT_TRUE(f.TempNames().empty());

  // Without a size: no progress events, same file.
  auto unsized = f.server.Publish("1.0.2", "unsized", "small", 0);
  ASSERT_TRUE(updater.downloadRelease(*parseReleaseInfo(NormaliseFeedLine(unsized))));
  EXPECT_EQ(*ReadFile(f.program + ".update"), "small");
  // The recorder keeps earlier events, so still having three means that the unsized download added
  // none.
  EXPECT_EQ(f.Progress().size(), 3u);

  struct Bad {
    std::string line;
    std::string error;
  };
  // The "00" digests do not matter, since those rows fail before a digest could be compared. The
  // "longer" row has a correct digest and is listed one byte short, so only the size can refuse
  // it. A size of 0 or -1 counts as not listed. 1048577 is one byte over the limit and is refused
  // for the listed number itself.
  const Bad bad[] = {
      {"v1.0.2 00 " + f.server.Base() + "/files/missing 10",
       "[LauncherUpdaterService] GetLatestRelease: download failed, received non-200 status code 404"},
      {f.server.Publish("1.0.2", "tampered", content, 10000, Sha256Hex("something else")), "checksum mismatch"},
      // A body never grows past what the feed lists, announced or not.
      {f.server.Publish("1.0.2", "longer", content, 9999), "the download is larger than its listed size of 9999 bytes"},
      {"v1.0.2 00 " + f.server.Base() + "/endless 10000", "the download is larger than its listed size of 10000 bytes"},
      // Without a listed size the build's limit holds, and no listing may pass it.
      {"v1.0.2 00 " + f.server.Base() + "/endless 0",
       "the download is larger than the 1048576 bytes a launcher download may have"},
      {"v1.0.2 00 " + f.server.Base() + "/endless -1",
       "the download is larger than the 1048576 bytes a launcher download may have"},
      {"v1.0.2 00 " + f.server.Base() + "/endless 1048577",
       "the release lists 1048577 bytes, more than the 1048576 a launcher download may have"},
  };
  for (const Bad& b : bad) {
    (void)WriteFile(f.program + ".update", "stale");
    auto s = updater.downloadRelease(*parseReleaseInfo(NormaliseFeedLine(b.line)));
    ASSERT_FALSE(s) << b.line;
    // The rows give only part of the message, so it is searched for and not compared whole.
    EXPECT_NE(s.error().Message().find(b.error), std::string::npos) << s.error().Message();
    // Never installed: no update file beside the program, nothing left behind.
    EXPECT_FALSE(*Exists(f.program + ".update"));
    EXPECT_TRUE(f.TempNames().empty());
  }
  // No download, good or bad, touches the program itself; that is left to the swap script.
  EXPECT_EQ(*ReadFile(f.program), "old launcher");
}

TEST(LauncherUpdater, UpdateRunsTheSwapScriptAndEndsOrFailsWithTheDialogText) {
  DownloadFixture f;
  LauncherUpdaterService updater(f.Options());
  // This turns true with the first RunUpdate and, as checked below, stays true after that run has
  // failed.
  EXPECT_FALSE(updater.HasUpdateStarted());

  f.server.SetFeed("");
  auto failed = updater.RunUpdate(0);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(),
            "Failed to get update. Please try again later.\n\n" + kPrefix + "no release info found");
  EXPECT_TRUE(updater.HasUpdateStarted());

  // A feed whose latest is the running build starts no download.
  f.server.SetFeed("v1.0.1-alpha0 00 " + f.server.Base() + "/files/missing 10\nv1.0.1 00 u 10\n");
  // The listed file does not exist, so an attempted download would show up as the 404 text instead
  // of this message.
  failed = updater.RunUpdate(0);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "Failed to get update. Please try again later.\n\n" + kPrefix +
                                          "no release newer than the running v1.0.1-alpha0");

  f.server.SetFeed("v1.0.2 00 " + f.server.Base() + "/files/missing 10\n");
  failed = updater.RunUpdate(0);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "Failed to download update. Please try again later.\n\n" + kPrefix +
                                          "download failed, received non-200 status code 404");
  // None of the three failed runs got as far as handing over a script.
  EXPECT_TRUE(f.scripts.empty());

  f.server.SetFeed(f.server.Publish("1.0.2", "launcher", "new launcher", 12) + "\n");
  ASSERT_TRUE(updater.RunUpdate(0));
  // Stops the test here if no script was handed over, because the lines below read scripts[0].
  ASSERT_EQ(f.scripts.size(), 1u);
  EXPECT_EQ(f.exits, std::vector<int>{0});
  const std::string script = *ReadFile(f.scripts[0]);
#ifdef _WIN32
  // The program path is given with "/" but has to appear with backslashes in the batch text.
  EXPECT_EQ(script, BuildSwapBatchScript(BackslashPath(f.program), *f.Options().args));
  EXPECT_TRUE(f.scripts[0].ends_with(".bat")) << f.scripts[0];
#else
  EXPECT_EQ(script, BuildSwapShellScript(::getpid(), f.program, *f.Options().args));
  // Arguments stand in single quotes, where the shell leaves everything as it is. A single quote
  // inside is written as '\'': close, an escaped quote, open again.
  EXPECT_NE(script.find(" 'orvanta://launch/krelon' 'a \"quoted\" '\\''arg'\\'''"), std::string::npos) << script;
#endif
  // The update is still waiting beside the program because the recorder did not run the script.
  EXPECT_EQ(*ReadFile(f.program + ".update"), "new launcher");
}

// The script really swaps the files and passes every argument unchanged.
#ifdef _WIN32
TEST(SwapScript, SwapsStartsWithTheSameArgumentsAndCleansUp) {
  TempDir dir;
  // Spelt as the program's own path comes back on Windows, with "/".
  const std::string folder = dir.Path() + "/Orvanta Launcher";
  const std::string program = folder + "/launcher.exe";
  ASSERT_TRUE(MkdirAll(folder, 0755));
  ASSERT_TRUE(WriteFile(program, "old launcher"));
  // The new launcher: a program that records how it was started beside itself.
  ASSERT_TRUE(WriteFile(program + ".update", ReadFile(ORV_DEMO_GAME).value_or("")));
  // A rename on Windows fails when the target exists, so the script has to remove this leftover
  // before it can move the old program aside.
  ASSERT_TRUE(WriteFile(program + ".old", "leftover"));
  // Percent signs are special in batch files, quotes need escaping, and an empty argument is
  // easily lost, so each of them must arrive unchanged.
  const std::vector<std::string> args = {"orvanta://launch/krelon?args=%5B%22a%22%5D", "say \"hi\" 100%", ""};
  const std::string script_path = dir.Path() + "/update-1.bat";
  ASSERT_TRUE(WriteFile(script_path, BuildSwapScript(program, args).text));
  ASSERT_TRUE(StartSwapScript(script_path, -1, -1));
  const std::string log = folder + "/launch-log.jsonl";
  std::vector<demo_game::LaunchRecord> started;
  // Waits up to 15 seconds, which has to cover the script's own pause of 3 seconds before it swaps
  // anything.
  for (int i = 0; i < 1500 && started.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    started = demo_game::ReadLaunchLog(log);
  }
  ASSERT_EQ(started.size(), 1U) << "the new launcher did not start";
  // Windows does not delete the file of a running program, so the new launcher has to end before
  // the temporary folder can be removed.
  KillProcessId(static_cast<int>(started[0].Pid));
  EXPECT_EQ(started[0].Args, args);
  // The two fallbacks differ so that two failed reads do not pass as equal files.
  EXPECT_EQ(ReadFile(program).value_or("?"), ReadFile(ORV_DEMO_GAME).value_or(""));
  EXPECT_FALSE(*Exists(program + ".update"));
  // The script does not wait for the launcher it starts, so the launch may be logged before the
  // cleanup is done. This allows up to 5 seconds more for it.
  for (int i = 0; i < 500 && (*Exists(script_path) || *Exists(program + ".old")); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(*Exists(program + ".old"));
  EXPECT_FALSE(*Exists(script_path));
}
#else
TEST(SwapScript, SwapsStartsWithTheSameArgumentsAndCleansUp) {
  TempDir dir;
  const std::string program = dir.Path() + "/Orvanta Launcher/launcher";
  const std::string seen = dir.Path() + "/seen";
  ASSERT_TRUE(MkdirAll(dir.Path() + "/Orvanta Launcher", 0755));
  // Should the swap go wrong and the old program start, "old" ends up in the file and the
  // comparison below fails.
  ASSERT_TRUE(WriteFile(program, "#!/bin/sh\necho old > " + ShellQuote(seen) + "\n", 0755));
  // The new launcher writes "new" and then one line per argument to a ".tmp" file, which it
  // renames at the end. The waiting loop therefore never sees a half-written file. The shell joins
  // a quoted path and the ".tmp" right after it into one word.
  ASSERT_TRUE(WriteFile(program + ".update",
                        "#!/bin/sh\nprintf 'new\\n' > " + ShellQuote(seen) +
                            ".tmp\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> " + ShellQuote(seen) +
                            ".tmp; done\nmv " + ShellQuote(seen) + ".tmp " + ShellQuote(seen) + "\n",
                        0755));
  ASSERT_TRUE(WriteFile(program + ".old", "leftover"));
  // A process that has ended already.
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  // A single quote, a variable, a command in backquotes and an empty argument would each change if
  // the script let the shell interpret them.
  const std::vector<std::string> args = {"orvanta://launch/krelon?args=%5B%22a%22%5D", "it's $HOME `id` \"q\"", ""};
  const std::string script_path = dir.Path() + "/update-1.sh";
  ASSERT_TRUE(WriteFile(script_path, BuildSwapShellScript(gone, program, args), 0700));
  ASSERT_EQ(std::system(("/bin/sh " + ShellQuote(script_path)).c_str()), 0);
  // The script may finish before the launcher it started has written its file, so this waits up to
  // 5 seconds.
  for (int i = 0; i < 500 && !*Exists(seen); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The empty third argument shows as the empty line at the end.
  EXPECT_EQ(*ReadFile(seen), "new\n" + args[0] + "\n" + args[1] + "\n\n");
  EXPECT_TRUE(StartsWith(*ReadFile(program), "#!/bin/sh\nprintf 'new"));
  EXPECT_FALSE(*Exists(program + ".update"));
  EXPECT_FALSE(*Exists(program + ".old"));
  EXPECT_FALSE(*Exists(script_path));
}
#endif

TEST(SwapScript, WindowsBatchTextIsExact) {
  const std::string program =
      "C:\\Users\\Ann\\AppData\\Local\\Orvanta Industries\\Orvanta Launcher\\OrvantaLauncher.exe";
  const std::string dir = "C:\\Users\\Ann\\AppData\\Local\\Orvanta Industries\\Orvanta Launcher\\";
  // The second name after "ren" must be without a folder, as the command accepts no path there.
  // "start" takes its first quoted word as the window title, so an empty title has to come before
  // the program. "del %0" removes the script itself and so must be last. As only text is compared,
  // this test runs on every system.
  const std::string want =
      "@echo off\n"
      "timeout /t 3 /nobreak >nul\n"
      "if exist \"" +
      dir + "OrvantaLauncher.exe.old\" del /Q \"" + dir +
      "OrvantaLauncher.exe.old\"\n"
      "ren \"" +
      dir +
      "OrvantaLauncher.exe\" \"OrvantaLauncher.exe.old\"\n"
      "ren \"" +
      dir +
      "OrvantaLauncher.exe.update\" \"OrvantaLauncher.exe\"\n"
      "start \"\" \"" +
      dir +
      "OrvantaLauncher.exe\" \"orvanta://launch/krelon\" \"say \\\"hi\\\"\" \"\"\n"
      "del /Q \"" +
      dir +
      "OrvantaLauncher.exe.old\"\n"
      "del %0\n";
  EXPECT_EQ(BuildSwapBatchScript(program, {"orvanta://launch/krelon", "say \"hi\"", ""}), want);
  // Without arguments nothing may follow the program, not even a space, and a program in the
  // drive's root must still give a bare name for "ren".
  EXPECT_EQ(BuildSwapBatchScript("C:\\L.exe", {}),
            "@echo off\ntimeout /t 3 /nobreak >nul\nif exist \"C:\\L.exe.old\" del /Q \"C:\\L.exe.old\"\n"
            "ren \"C:\\L.exe\" \"L.exe.old\"\nren \"C:\\L.exe.update\" \"L.exe\"\nstart \"\" \"C:\\L.exe\"\n"
            "del /Q \"C:\\L.exe.old\"\ndel %0\n");
}

}  // namespace
}  // namespace orv
