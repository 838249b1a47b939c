// orvanta-pack as a publisher runs it: a real process on real folders.
#include <gtest/gtest.h>

#include "base/fs.h"
#include "packer/manifest.h"
#include "test_util/process.h"
#include "test_util/temp_dir.h"

namespace orv {
namespace {

ProcessRun RunPack(const TempDir& dir, std::vector<std::string> args) {
  args.insert(args.begin(), ORV_PACK_BINARY);
  return RunProcess(dir.Path(), std::move(args));
}

void Put(const std::string& path, const std::string& data) {
  ASSERT_TRUE(MkdirAll(DirName(path), 0755));
  ASSERT_TRUE(WriteFile(path, data));
}

TEST(OrvantaPackTest, PackInspectAndUnpackRoundTrip) {
  TempDir dir;
  const std::string src = dir.Path() + "/game";
  std::string big;
  for (int i = 0; i < 4000; ++i) big += "line " + std::to_string(i) + " of the level data\n";
  Put(src + "/bin/game.exe", big);
  Put(src + "/data/copy.dat", big);
  Put(src + "/data/empty.cfg", "");
  // Characters shells give meaning to, in a name valid on every system.
  Put(src + "/readme &'$HOME' (1).txt", "hello");

  for (const std::vector<std::string>& opts : {std::vector<std::string>{"--quiet"},
                                               {"--header-version", "1", "--compression=none", "--encryption", "none",
                                                "--chunk-size-kb", "7", "--threads=3"}}) {
    SCOPED_TRACE(opts.size());
    const std::string out = dir.Path() + "/out" + std::to_string(opts.size());
    std::vector<std::string> args = {"pack", src, out, "--version", "2.0-beta"};
    args.insert(args.end(), opts.begin(), opts.end());
    ProcessRun p = RunPack(dir, args);
    ASSERT_EQ(p.code, 0) << p.err;
    EXPECT_NE(p.out.find("packed 4 files"), std::string::npos) << p.out;
    auto manifest = packer::ReadJSONFile<packer::Manifest>(out + "/manifest.json");
    auto pkg = packer::ReadJSONFile<packer::Package>(out + "/package.json");
    ASSERT_TRUE(manifest && pkg);
    EXPECT_EQ(manifest->Version, "2.0-beta");
    EXPECT_EQ(pkg->Files.size(), 2U);  // two distinct non-empty contents

    const std::string first = out + "/" + pkg->Files.begin()->second.front().File;
    ProcessRun i = RunPack(dir, {"inspect", first});
    ASSERT_EQ(i.code, 0) << i.err;
    EXPECT_NE(i.out.find("index: 0 (offset 0)"), std::string::npos) << i.out;
    EXPECT_NE(i.out.find(opts.size() == 1 ? "version: 2 (header 80 bytes)" : "version: 1 (header 48 bytes)"),
              std::string::npos)
        << i.out;

    const std::string target = dir.Path() + "/installed" + std::to_string(opts.size());
    ProcessRun u =
        RunPack(dir, {"unpack", "--threads", "3", out + "/package.json", out + "/manifest.json", out, target});
    ASSERT_EQ(u.code, 0) << u.err << u.out;
    EXPECT_EQ(*ReadFile(target + "/bin/game.exe"), big);
    EXPECT_EQ(*ReadFile(target + "/data/copy.dat"), big);
    EXPECT_EQ(*ReadFile(target + "/data/empty.cfg"), "");
    EXPECT_EQ(*ReadFile(target + "/readme &'$HOME' (1).txt"), "hello");
  }

  // A wrong key is found by the check after unpacking.
  ProcessRun bad = RunPack(dir, {"unpack", "--key", std::string(64, 'a'), dir.Path() + "/out1/package.json",
                                 dir.Path() + "/out1/manifest.json", dir.Path() + "/out1", dir.Path() + "/wrong"});
  EXPECT_EQ(bad.code, 1);
  EXPECT_NE(bad.err.find("did not come out right"), std::string::npos) << bad.err;
}

TEST(OrvantaPackTest, BadArgumentsExplainThemselves) {
  TempDir dir;
  Put(dir.Path() + "/src/a", "a");
  Put(dir.Path() + "/v3.zpk", std::string(1, '\x03') + std::string(100, '\0'));
  const std::string src = dir.Path() + "/src";
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* want;  // in standard error
  };
  const std::vector<Case> cases = {
      {{}, 2, "nothing to do"},
      {{"frobnicate"}, 2, "unknown command \"frobnicate\""},
      {{"pack", src}, 2, "pack needs <source-folder> and <output-folder>"},
      {{src, dir.Path() + "/o", "--chunk-size-kb", "0"}, 2, "--chunk-size-kb must be a whole number from 1 to 65535"},
      {{src, dir.Path() + "/o", "--header-version=3"}, 2, "--header-version must be a whole number from 1 to 2"},
      {{src, dir.Path() + "/o", "--compression", "zip"}, 2, "--compression must be none or xz, got \"zip\""},
      {{src, dir.Path() + "/o", "--encryption", "des"}, 2, "--encryption must be none or aes"},
      {{src, dir.Path() + "/o", "--colour"}, 2, "unknown option --colour"},
      {{src, dir.Path() + "/o", "--threads"}, 2, "option --threads needs a value"},
      {{src, src + "/inside"}, 1, "must not be inside the source folder"},
      {{dir.Path() + "/missing", dir.Path() + "/o"}, 1, "missing"},
      {{"unpack", "a", "b"}, 2, "unpack needs"},
      {{"unpack", dir.Path() + "/none.json", "m", "c", "t"}, 1, "cannot read the package"},
      {{"inspect"}, 2, "inspect needs at least one chunk file"},
      {{"inspect", dir.Path() + "/v3.zpk"}, 1, "value not implemented on this method for this file version"},
  };
  for (const Case& c : cases) {
    ProcessRun r = RunPack(dir, c.args);
    EXPECT_EQ(r.code, c.code) << ::testing::PrintToString(c.args) << r.err;
    EXPECT_NE(r.err.find(c.want), std::string::npos) << ::testing::PrintToString(c.args) << ": " << r.err;
  }
  ProcessRun help = RunPack(dir, {"help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("orvanta-pack unpack"), std::string::npos);
}

}  // namespace
}  // namespace orv
