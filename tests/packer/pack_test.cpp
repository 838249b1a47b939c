/*
 * Runs PackDirectory on temporary folders and checks what it refuses and what it yields at the
 * edges. The refusal tests fill in a Packed by hand and call PackDirectory themselves, because
 * they need to look at the error it returns. The last test goes through PackFiles instead, which
 * leaves the package and manifest in the result of the Packed. Errors are matched by a part of
 * their message, so the rest of the wording may change.
 */
#include "packer/pack.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include "base/fs.h"
#include "fixture.h"

namespace orv::packer {
namespace {

using testing::Packed;
using testing::PutFile;

TEST(PackTest, RefusesBadOptionsAndSources) {
  Packed p;
  p.src = p.dir.Path() + "/src";
  p.chunks = p.dir.Path() + "/out";
  PutFile(p.src, "a.txt", "hello");
  struct Case {
    const char* name;
    std::function<void(PackOptions&)> adjust;
    std::string want;  // a part of the message
  };
  // Each case spoils one option of an otherwise good set. 0 and 65536 lie just outside the chunk
  // size range of 1 to 65535 KB. The lambdas that build paths capture p by reference, so p has to
  // outlive the list.
  const std::vector<Case> cases = {
      {"chunk size 0", [](PackOptions& o) { o.chunk_size_kb = 0; }, "chunk size must be between 1 and 65535 KB, got 0"},
      {"chunk size 65536", [](PackOptions& o) { o.chunk_size_kb = 65536; }, "got 65536"},
      {"header version 3", [](PackOptions& o) { o.header_version = 3; }, "header version must be 1 or 2, got 3"},
      {"no source", [](PackOptions& o) { o.source_dir.clear(); }, "source folder is not set"},
      {"no output", [](PackOptions& o) { o.output_dir.clear(); }, "output folder is not set"},
      {"missing source", [&](PackOptions& o) { o.source_dir = p.dir.Path() + "/nope"; }, "nope"},
      {"source is a file", [&](PackOptions& o) { o.source_dir = p.src + "/a.txt"; }, "is not a folder"},
      {"output inside source", [&](PackOptions& o) { o.output_dir = p.src + "/out"; }, "must not be inside"},
      {"output is source", [&](PackOptions& o) { o.output_dir = p.src; }, "must not be inside"},
      {"negative threads", [](PackOptions& o) { o.threads = -1; }, "must not be negative"},
  };
  for (const Case& c : cases) {
    PackOptions o = testing::DefaultOptions(p);
    c.adjust(o);
    auto r = PackDirectory(o);
    ASSERT_FALSE(r) << c.name;
    EXPECT_NE(r.error().Message().find(c.want), std::string::npos) << c.name << ": " << r.error().Message();
  }
  // Checked after all cases: a refused run must not even create the output folder.
  EXPECT_FALSE(*Exists(p.chunks));
}

TEST(PackTest, RefusesLinks) {
  Packed p;
  p.src = p.dir.Path() + "/src";
  p.chunks = p.dir.Path() + "/out";
  PutFile(p.src, "a.txt", "hello");
  ASSERT_TRUE(MakeSymlink(p.dir.Path() + "/elsewhere", p.src + "/link"));
  // Wine reports success for a link it does not make; without a link there
  // is nothing to refuse.
  auto made = Lstat(p.src + "/link");
  if (!made) GTEST_SKIP() << "this system made no symbolic link";
  auto linked = PackDirectory(testing::DefaultOptions(p));
  ASSERT_FALSE(linked);
  EXPECT_NE(linked.error().Message().find("not a regular file or folder"), std::string::npos);
}

TEST(PackTest, RefusesFilesWithTooManyChunks) {
  Packed p;
  p.src = p.dir.Path() + "/src";
  p.chunks = p.dir.Path() + "/out";
  // 65535 chunks of 1000 bytes fit, one byte more does not. The file is
  // sparse where the system allows, so this costs little disk.
  const std::string huge_path = p.src + "/huge.bin";
  ASSERT_TRUE(MkdirAll(p.src, 0755));
  auto fd = OpenFile(huge_path, O_WRONLY | O_CREAT, 0644);
  ASSERT_TRUE(fd);
  // One KB counts as 1000 bytes here, so 65,535,001 bytes make 65535 full chunks and a last one of
  // a single byte, 65536 in all.
  ASSERT_TRUE(TruncateFile(fd->Get(), 65535LL * 1000 + 1, huge_path));
  ASSERT_TRUE(fd->Close());
  auto huge = PackDirectory(testing::DefaultOptions(p));
  ASSERT_FALSE(huge);
  EXPECT_NE(huge.error().Message().find("needs 65536 chunks of 1 KB, at most 65535 fit"), std::string::npos)
      << huge.error().Message();
}

TEST(PackTest, PackageIdAndEmptyTrees) {
  Packed p;
  // An empty file has no content to put in chunks: it gets a manifest entry with the SHA-1 of zero
  // bytes, but no package entry.
  PackFiles(p, {{"only-empty", ""}}, [](PackOptions& o) { o.package_id = "pkg-42"; });
  EXPECT_EQ(p.result.package.ID, "pkg-42");
  EXPECT_TRUE(p.result.package.Files.empty());
  EXPECT_EQ(p.result.package.Size, 0);
  EXPECT_EQ(p.result.package.Hash, "da39a3ee5e6b4b0d3255bfef95601890afd80709");  // SHA-1 of no keys
  ASSERT_EQ(p.result.manifest.Files.size(), 1U);
  EXPECT_EQ(p.result.manifest.Files[0].Checksum, "da39a3ee5e6b4b0d3255bfef95601890afd80709");

  Packed q;
  PackFiles(q, {{"a", "x"}});
  EXPECT_EQ(q.result.package.ID.size(), 32U);  // random when not given
}

}  // namespace
}  // namespace orv::packer
