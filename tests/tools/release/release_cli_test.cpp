// orvanta-release as a publisher runs it: real processes over real files, and
// what it signs is what the launcher's own check accepts.
#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/strings.h"
#include "services/launcher_updater/feed_signature.h"
#include "test_util/process.h"
#include "test_util/temp_dir.h"

namespace orv {
namespace {

std::string Spelt(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) out += a + " ";
  return out;
}

class ReleaseCliTest : public ::testing::Test {
 protected:
  ProcessRun Run(const std::vector<std::string>& args) {
    std::vector<std::string> argv{ORV_RELEASE_BINARY};
    for (const std::string& a : args) argv.push_back(a);
    return RunProcess(tmp_.Path(), std::move(argv));
  }
  std::string At(const std::string& name) const { return tmp_.Path() + "/" + name; }
  TempDir tmp_;
};

TEST_F(ReleaseCliTest, KeygenSignAndVerifyAsTheLauncherDoes) {
  const ProcessRun made = Run({"keygen", At("2027")});
  ASSERT_EQ(made.code, 0) << made.err;
  const std::string pub = std::string(TrimSpace(*ReadFile(At("2027.pub"))));
  EXPECT_EQ(TrimSpace(made.out), pub);  // a text line, "\r\n" on Windows
  // As private as this system keeps a file of mode 0600.
  ASSERT_TRUE(WriteFile(At("private"), "", 0600));
  EXPECT_EQ(Stat(At("2027.key"))->mode & 0777, Stat(At("private"))->mode & 0777);
  ASSERT_TRUE(ParseReleaseKeys(pub));

  // A second keygen under the same name keeps the first key.
  const std::string key = *ReadFile(At("2027.key"));
  const ProcessRun again = Run({"keygen", At("2027")});
  EXPECT_EQ(again.code, 1);
  EXPECT_NE(again.err.find("exists already"), std::string::npos) << again.err;
  EXPECT_EQ(*ReadFile(At("2027.key")), key);

  const std::string feed = "# launcher releases\nv1.0.2 abc https://releases.example/1.0.2/l 10\nv1.0.3  x\n";
  ASSERT_TRUE(WriteFile(At("RELEASES"), feed));
  const ProcessRun signed_run = Run({"sign", At("RELEASES"), "--key", At("2027.key")});
  ASSERT_EQ(signed_run.code, 0) << signed_run.err;
  EXPECT_NE(signed_run.err.find("warning: line 3 is skipped by launchers"), std::string::npos) << signed_run.err;
  const std::string sig = *ReadFile(At("RELEASES.sig"));
  EXPECT_TRUE(VerifyFeedSignature(feed, sig, *ParseReleaseKeys(pub)));

  ASSERT_TRUE(Run({"keygen", At("2028")}).code == 0);
  const std::string next = std::string(TrimSpace(*ReadFile(At("2028.pub"))));
  struct Case {
    const char* what;
    std::string keys;
    std::string feed;
    int code;
    std::string says;
  };
  const Case cases[] = {
      {"the signing key", pub, feed, 0, "good signature"},
      {"the signing key among others", next + "," + pub, feed, 0, "good signature"},
      {"another key only", next, feed, 1, "is by none of the 1 trusted release key:"},
      {"the feed changed", pub, feed + "v9.9.9 a b 1\n", 1, "is by none of the 1 trusted release key:"},
      {"a key that does not read", "short", feed, 1, "is not a 32-byte Ed25519 public key"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(WriteFile(At("RELEASES"), c.feed));
    const ProcessRun r = Run({"verify", At("RELEASES"), "--keys", c.keys});
    EXPECT_EQ(r.code, c.code) << c.what << ": " << r.err;
    EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << c.what << ": " << r.out << r.err;
  }
}

TEST_F(ReleaseCliTest, WrongUseAndUnusableFilesAreReported) {
  ASSERT_TRUE(WriteFile(At("RELEASES"), "v1.0.2 a b 1\n"));
  ASSERT_TRUE(WriteFile(At("not-a-key"), "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n", 0600));
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string says;
  };
  const Case cases[] = {
      {{}, 2, "no command"},
      {{"publish", At("RELEASES")}, 2, "unknown command publish"},
      {{"sign", At("RELEASES")}, 2, "sign needs --key"},
      {{"sign", At("RELEASES"), "--key"}, 2, "--key needs a value"},
      {{"keygen", At("a"), At("b")}, 2, "exactly one"},
      {{"sign", At("RELEASES"), "--key", At("not-a-key")}, 1, "read private key"},
      {{"sign", At("missing"), "--key", At("not-a-key")}, 1, At("missing")},
      {{"verify", At("RELEASES"), "--keys", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="}, 1, "RELEASES.sig"},
  };
  for (const Case& c : cases) {
    const ProcessRun r = Run(c.args);
    EXPECT_EQ(r.code, c.code) << Spelt(c.args) << ": " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << Spelt(c.args) << ": " << r.err;
  }
  EXPECT_FALSE(*Exists(At("RELEASES.sig")));
}

}  // namespace
}  // namespace orv
