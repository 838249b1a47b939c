// orvanta-install as a script runs it: a real process against the devstack,
// its exit status, its standard output (the final state as JSON, nothing
// else) and the files it leaves.
#include <gtest/gtest.h>

#include "api/api_client.h"
#include "base/fs.h"
#include "base/json.h"
#include "devstack/devstack.h"
#include "installer/installer.h"
#include "test_util/process.h"
#include "test_util/temp_dir.h"

namespace orv {
namespace {

class InstallCliTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto d = devstack::Devstack::Start({.data_dir = data_.Path(), .content_cache_dir = ORV_DEVSTACK_TEST_CACHE});
    ASSERT_TRUE(d) << d.error().Message();
    stack_ = d->release();
  }
  static void TearDownTestSuite() {
    delete stack_;
    stack_ = nullptr;
  }

  void SetUp() override {
    ASSERT_NE(stack_, nullptr);
    stack_->ClearFaults();
    auto api = api::NewApiClient(stack_->ApiBase());
    ASSERT_TRUE(api);
    const auto player = stack_->DemoPlayer();
    ASSERT_TRUE((*api)->Client.Login(player.email, player.password, true));
    auto lease = (*api)->User.GetAppLeaseToken(1);
    ASSERT_TRUE(lease);
    lease_ = *lease;
    auto v = stack_->PublishVersion({.source_dir = stack_->DemoGameTree(1), .version_label = "cli", .branch = "main"});
    ASSERT_TRUE(v) << v.error().Message();
    package_ = *pubapi::Client(pubapi::ClientOptions{.base_address = stack_->ApiBase()})
                    .GetBranchLatestVersionPackage(lease_, "1", "main", "");
  }

  ProcessRun Install(const std::string& path, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {ORV_INSTALL_BINARY, "--api", stack_->ApiBase(), "--app", "1", "--branch", "main",
                                     "--path",           path,    "--lease-token",   lease_};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunProcess(tmp_.Path(), args);
  }

  // Standard output must hold the final state and nothing else.
  static installer::InstallState FinalState(const ProcessRun& r) {
    auto state = DecodeJsonAs<installer::InstallState>(r.out);
    EXPECT_TRUE(state) << "standard output is not one JSON state: " << r.out;
    return state.value_or(installer::InstallState{});
  }

  static inline TempDir data_;
  static inline devstack::Devstack* stack_ = nullptr;
  TempDir tmp_;
  std::string lease_;
  packer::Package package_;
};

TEST_F(InstallCliTest, HelpSaysWhatTheOutputAndExitStatusMean) {
  const ProcessRun r = RunProcess(tmp_.Path(), {ORV_INSTALL_BINARY, "--help"});
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("Standard output carries only the final state"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Exit status: 0"), std::string::npos) << r.out;
  EXPECT_EQ(RunProcess(tmp_.Path(), {ORV_INSTALL_BINARY, "--app"}).code, 2);
}

TEST_F(InstallCliTest, ASuccessfulRunPrintsOnlyItsFinalStateAndExitsZero) {
  const std::string path = tmp_.Path() + "/game";
  const ProcessRun r = Install(path);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(FinalState(r).State, installer::kStateSuccessful);
  EXPECT_NE(r.err.find("Worker 0: Downloading "), std::string::npos) << "worker lines go to standard error";
  EXPECT_EQ(installer::GetLocalManifest(path)->Version, "cli");
}

TEST_F(InstallCliTest, AChunkThatDoesNotDecodeExitsNonZeroNamingIt) {
  const std::string chunk = package_.Files.begin()->second.front().File;
  std::string bad(4096, 'x');
  ASSERT_TRUE(stack_->ReplaceChunk(package_.ID, chunk, bad));
  const std::string path = tmp_.Path() + "/game";
  const ProcessRun r = Install(path);
  ASSERT_TRUE(stack_->ReplaceChunk(package_.ID, chunk, std::nullopt));
  EXPECT_EQ(r.code, 1);
  const installer::InstallState last = FinalState(r);
  EXPECT_EQ(last.State, installer::kStateError);
  EXPECT_NE(last.ErrorMessage.find(chunk), std::string::npos) << last.ErrorMessage;
  EXPECT_NE(r.err.find("orvanta-install: " + last.ErrorMessage), std::string::npos) << r.err;
  EXPECT_FALSE(*Exists(installer::getLocalManifestPath(path)));
}

TEST_F(InstallCliTest, AChunkMissingForGoodExitsNonZeroAfterTheLastRetry) {
  const std::string chunk = package_.Files.begin()->second.front().File;
  stack_->InjectFault(chunk, devstack::Fault{.kind = devstack::Fault::Kind::kNotFound});
  const int before = stack_->RequestCount(chunk);
  const std::string path = tmp_.Path() + "/game";
  const ProcessRun r = Install(path, {"--first-backoff-ms", "1"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(stack_->RequestCount(chunk) - before, 6) << "six attempts";
  const installer::InstallState last = FinalState(r);
  EXPECT_EQ(last.State, installer::kStateError);
  EXPECT_TRUE(last.ErrorMessage.starts_with("max retries exceeded for ")) << last.ErrorMessage;
  EXPECT_NE(r.err.find("orvanta-install: max retries exceeded for "), std::string::npos) << r.err;
  EXPECT_FALSE(*Exists(installer::getLocalManifestPath(path)));
}

}  // namespace
}  // namespace orv
