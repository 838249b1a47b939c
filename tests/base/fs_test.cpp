#include "base/fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "test_util/temp_dir.h"

namespace orv {
namespace {

TEST(PathTest, CleanJoinAndLocality) {
  struct Case {
    const char* in;
    const char* clean;
  };
  for (const Case& c : {Case{"a//b/./c/..", "a/b"}, Case{"/../x", "/x"}, Case{"../a/../../b", "../../b"}, Case{"", "."},
                        Case{"a/..", "."}, Case{"/", "/"}}) {
    EXPECT_EQ(CleanPath(c.in), c.clean) << c.in;
  }
  EXPECT_EQ(JoinPath("/games/krelon/", "orvanta/downloads"), "/games/krelon/orvanta/downloads");
  EXPECT_EQ(BaseName("/a/b.zpk"), "b.zpk");
  EXPECT_EQ(DirName("/a/b.zpk"), "/a");
  for (const char* ok : {"a", "a/b", "a/../b", "./a"}) EXPECT_TRUE(IsLocalPath(ok)) << ok;
  for (const char* bad : {"", "/etc/passwd", "..", "../x", "a/../../x", "C:\\Windows", "\\\\server\\x"}) {
    EXPECT_FALSE(IsLocalPath(bad)) << bad;
  }
}

TEST(FsTest, FilesFoldersAndErrors) {
  TempDir tmp;
  const std::string dir = tmp.Path() + "/x/y/z";
  ASSERT_TRUE(MkdirAll(dir, 0755));
  ASSERT_TRUE(MkdirAll(dir, 0755)) << "an existing folder is fine";
  ASSERT_TRUE(WriteFile(dir + "/f.txt", "hello", 0644));
  EXPECT_EQ(*ReadFile(dir + "/f.txt"), "hello");
  EXPECT_EQ(Stat(dir + "/f.txt")->size, 5);
  EXPECT_EQ(*Exists(dir + "/f.txt"), true);
  EXPECT_EQ(*Exists(dir + "/missing"), false);
  auto missing = ReadFile(dir + "/missing");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrNotExist));
  EXPECT_FALSE(MkdirAll(dir + "/f.txt/sub", 0755));
  auto entries = ReadDir(tmp.Path() + "/x/y");
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 1U);
  EXPECT_TRUE((*entries)[0].is_dir);
  ASSERT_TRUE(RemoveAll(tmp.Path() + "/x"));
  EXPECT_EQ(*Exists(tmp.Path() + "/x"), false);
  EXPECT_TRUE(RemoveAll(tmp.Path() + "/x")) << "removing what is gone is fine";
}

TEST(FsTest, AtomicWritesReplaceWholeFilesAndLeaveNothingBehind) {
  TempDir tmp;
  const std::string f = tmp.Path() + "/state.json";
  ASSERT_TRUE(WriteFileAtomic(f, "first", 0600));
  ASSERT_TRUE(WriteFileAtomic(f, "second, longer"));
  EXPECT_EQ(*ReadFile(f), "second, longer");
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(Stat(f)->mode & 0777, 0644 & ~mask) << "the new file has the given mode";
  // A failure at the rename keeps what was there, and no temporary file stays.
  ASSERT_TRUE(MkdirAll(tmp.Path() + "/taken", 0755));
  ASSERT_TRUE(WriteFile(tmp.Path() + "/taken/inside", "x"));
  EXPECT_FALSE(WriteFileAtomic(tmp.Path() + "/taken", "data"));
  EXPECT_FALSE(WriteFileAtomic(tmp.Path() + "/missing/state.json", "data")) << "the folder must exist";
  auto entries = ReadDir(tmp.Path());
  ASSERT_TRUE(entries);
  std::vector<std::string> names;
  for (const auto& e : *entries) names.push_back(e.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"state.json", "taken"}));
}

}  // namespace
}  // namespace orv
