// Whole install runs on a small tmpfs: the disk-space check before the run
// and a disk that fills during it. Linux only (a tmpfs mount).
#include <gtest/gtest.h>

#include "base/fs.h"
#include "installer/install_suite.h"
#include "test_util/fake_clock.h"
#include "test_util/tmpfs.h"

namespace orv::installer {
namespace {

TEST_F(InstallTest, ATmpfsTooSmallForTheUnpackedFilesIsRefusedBeforeDownloading) {
  ASSERT_TRUE(
      stack_->PublishVersion({.source_dir = stack_->DemoGameTree(1), .version_label = "small", .branch = "main"}));
  const packer::Package pkg = LatestPackage();
  int64_t files = 0;
  for (const auto& e : LatestManifest().Files) files += e.Size;
  // Room for the compressed package, not for the files it unpacks to.
  TmpfsMount disk(std::max<int64_t>(pkg.Size + 64 * 1024, files * 3 / 4));
  if (!disk.Mounted()) GTEST_SKIP() << disk.Why();
  const auto before = Counts(pkg);
  const std::string path = disk.Path() + "/game";
  Installer inst(InstallOptions{}, Config(path), Env());
  auto stream = inst.StartInstaller();
  ASSERT_FALSE(stream) << "started on a disk that cannot hold the files";
  EXPECT_TRUE(stream.error().Message().starts_with("not enough disk space to install package, need "))
      << stream.error().Message();
  EXPECT_EQ(Counts(pkg), before) << "nothing downloaded";
  EXPECT_FALSE(*Exists(getLocalManifestPath(path)));
}

TEST_F(InstallTest, ADiskThatFillsEndsTheRunAtOnceWithTheSpaceMessage) {
  TmpfsMount disk(512 * 1024);
  if (!disk.Mounted()) GTEST_SKIP() << disk.Why();
  ASSERT_TRUE(
      stack_->PublishVersion({.source_dir = stack_->DemoGameTree(1), .version_label = "full", .branch = "main"}));
  FakeClock clock;
  clock.SetAutoAdvance(true, 1s);
  InstallerEnv env = Env();
  env.clock = &clock;
  // The check before the run passes, as it can when something else fills the disk meanwhile.
  env.free_space = [](const std::string&) -> Result<uint64_t> { return uint64_t{1} << 40; };
  const std::string path = disk.Path() + "/game";
  Installer inst(InstallOptions{}, Config(path), env);
  auto stream = inst.StartInstaller();
  ASSERT_TRUE(stream) << stream.error().Message();
  const auto seen = Drain(inst, *stream);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().State, kStateError);
  EXPECT_NE(seen.back().ErrorMessage.find("not enough disk space"), std::string::npos) << seen.back().ErrorMessage;
  const auto phases = Phases(seen);
  EXPECT_EQ(std::count(phases.begin(), phases.end(), kStateSuccessful), 0);
  EXPECT_FALSE(*Exists(getLocalManifestPath(path)));
  for (Duration d : clock.SleepLog()) EXPECT_LT(d, 1s) << "no back-off: waiting frees no space";
}

}  // namespace
}  // namespace orv::installer
