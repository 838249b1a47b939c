/*
 * Tests path handling on plain text and then file operations on real temporary folders. Path
 * functions are checked by tables of inputs and results. The file tests write, copy, replace and
 * remove, then look at content, permission bits, error kinds and leftover files. One of them
 * repeats its work on a mounted tmpfs, because a rename cannot cross file systems and the
 * replacement must then copy.
 */
#include "base/fs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <stop_token>
#include <vector>

#include "test_util/temp_dir.h"
#include "test_util/tmpfs.h"

namespace orv {
namespace {

TEST(PathTest, CleanJoinAndLocality) {
  struct Case {
    const char* in;
    const char* clean;
  };
  // A ".." removes the name before it, but has nothing to remove at the start of a relative path
  // and is kept: in "../a/../../b" the a cancels out and "../../b" remains. Above the root it is
  // dropped, so "/../x" becomes "/x". A path that cancels out entirely becomes ".".
  for (const Case& c : {Case{"a//b/./c/..", "a/b"}, Case{"/../x", "/x"}, Case{"../a/../../b", "../../b"}, Case{"", "."},
                        Case{"a/..", "."}, Case{"/", "/"}}) {
    EXPECT_EQ(CleanPath(c.in), c.clean) << c.in;
  }
  EXPECT_EQ(JoinPath("/games/krelon/", "orvanta/downloads"), "/games/krelon/orvanta/downloads");
  EXPECT_EQ(BaseName("/a/b.zpk"), "b.zpk");
  EXPECT_EQ(DirName("/a/b.zpk"), "/a");
  // A path is local when it cannot lead out of the folder it is joined to. "a/../b" steps back
  // only as far as its start, while "a/../../x" goes one level above it.
  for (const char* ok : {"a", "a/b", "a/../b", "./a"}) EXPECT_TRUE(IsLocalPath(ok)) << ok;
  // The empty path is refused too, and so are drive letters and backslash paths, even where the
  // platform would take them as ordinary file names.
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
  // f.txt is a file, so no folder can be made beneath it.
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
  // Replaces a file of mode 0600 without naming a mode. The mode check below shows that the old
  // file's bits are not carried over.
  ASSERT_TRUE(WriteFileAtomic(f, "second, longer"));
  EXPECT_EQ(*ReadFile(f), "second, longer");
  // The mask can only be read by setting it, so it is set to 0 and put back at once. It applies to
  // the whole process, and files made in between would get wider permissions.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // With a mask of 022 this expects 0644, with 077 it expects 0600.
  EXPECT_EQ(Stat(f)->mode & 0777, 0644 & ~mask) << "the new file has the given mode";
  // A failure at the rename keeps what was there, and no temporary file stays.
  ASSERT_TRUE(MkdirAll(tmp.Path() + "/taken", 0755));
  // A folder with something in it cannot be replaced by renaming a file over it, which makes the
  // next write fail at its last step.
  ASSERT_TRUE(WriteFile(tmp.Path() + "/taken/inside", "x"));
  EXPECT_FALSE(WriteFileAtomic(tmp.Path() + "/taken", "data"));
  EXPECT_FALSE(WriteFileAtomic(tmp.Path() + "/missing/state.json", "data")) << "the folder must exist";
  auto entries = ReadDir(tmp.Path());
  ASSERT_TRUE(entries);
  std::vector<std::string> names;
  for (const auto& e : *entries) names.push_back(e.name);
  std::sort(names.begin(), names.end());
  // The full listing is compared, so a temporary file left by either failed write would show up as
  // an extra name.
  EXPECT_EQ(names, (std::vector<std::string>{"state.json", "taken"}));
}

// Sorted, so that comparisons do not depend on the order in which the file system lists its
// entries. A folder that cannot be read gives an empty list, the same as an empty folder.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : ReadDir(dir).value_or(std::vector<DirEntry>{})) names.push_back(e.name);
  std::sort(names.begin(), names.end());
  return names;
}

// Copies, replacements and moves, within one file system and (on a tmpfs)
// between two, where rename cannot do the work.
TEST(FsTest, CopiesAndReplacementsKeepBytesAndModeAcrossFileSystems) {
  TempDir tmp;
  // In the round on this mount copy.bin and staged.bin exist together, 3 MiB each, so 8 MiB leaves
  // room for both.
  TmpfsMount other(8 << 20);
  // Mounting may not be possible where the test runs; it is then skipped with the reason, not
  // failed.
  if (!other.Mounted()) GTEST_SKIP() << other.Why();
  std::string big(3 << 20, '\0');
  // The part i * 7 alone repeats every 256 bytes. Adding i / 4096 shifts the pattern from one
  // 4096-byte block to the next, so a block written one place off changes the content.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 4096);
  const std::string src = tmp.Path() + "/game.bin";
  ASSERT_TRUE(WriteFile(src, big, 0751));
  // Sets the mode again after the write, because a mask such as 027 could have cut 0751 down to
  // 0750 at creation.
  ASSERT_TRUE(SetMode(src, 0751));
  for (const std::string& dir : {tmp.Path(), other.Path()}) {
    SCOPED_TRACE(dir);
    const std::string copy = dir + "/copy.bin";
    int64_t counted = 0;
    ASSERT_TRUE(CopyFile(src, copy, {.on_bytes = [&](int64_t n) { counted += n; }}));
    EXPECT_EQ(*ReadFile(copy), big);
    // The callback is given the bytes of each step, not a running total, so the sum must equal the
    // file's size.
    EXPECT_EQ(counted, static_cast<int64_t>(big.size()));
    EXPECT_EQ(Stat(copy)->mode & 07777, 0751U) << "the source's mode";
    // copy.bin exists from the copy above, so an exclusive copy must refuse it.
    auto again = CopyFile(src, copy, {.exclusive = true});
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().Is(ErrExist));
    std::stop_source stop;
    stop.request_stop();
    // The stop was requested before the copy begins, so it must end with its own error kind, which
    // callers can tell from a real failure.
    auto stopped = CopyFile(src, dir + "/stopped.bin", {.stop = stop.get_token()});
    ASSERT_FALSE(stopped);
    EXPECT_TRUE(stopped.error().Is(ErrCopyStopped));

    // Replacing moves the file; the old one at the target was whole until then.
    const std::string moved = tmp.Path() + "/moved.bin";
    // The target always lies in the first temporary folder. In the second round the staged file is
    // on the tmpfs, so the replacement has to cross file systems.
    ASSERT_TRUE(WriteFile(moved, "replace me"));
    ASSERT_TRUE(CopyFileAtomic(copy, dir + "/staged.bin", 0700));
    EXPECT_EQ(Stat(dir + "/staged.bin")->mode & 07777, 0700U) << "exactly the mode given";
    ASSERT_TRUE(ReplaceFile(dir + "/staged.bin", moved));
    EXPECT_EQ(*ReadFile(moved), big);
    EXPECT_FALSE(*Exists(dir + "/staged.bin"));
    ASSERT_TRUE(Remove(moved));
    ASSERT_TRUE(RemoveFile(copy));
    // Passes whether or not the stopped copy left a file, since RemoveFile reports a missing file
    // as a successful false.
    ASSERT_TRUE(RemoveFile(dir + "/stopped.bin"));
  }
  EXPECT_EQ(Names(other.Path()), std::vector<std::string>{}) << "no part file left behind";
  // A replacement that cannot finish keeps source and target and leaves no part.
  ASSERT_TRUE(MkdirAll(other.Path() + "/taken", 0755));
  ASSERT_TRUE(WriteFile(other.Path() + "/taken/inside", "x"));
  // The source and the non-empty target folder are on different file systems, so this failure
  // takes the copying path. The source may go only after the target is in place, so it must still
  // be whole.
  EXPECT_FALSE(ReplaceFile(src, other.Path() + "/taken"));
  EXPECT_EQ(*ReadFile(src), big);
  EXPECT_EQ(Names(other.Path()), std::vector<std::string>{"taken"});
}

TEST(FsTest, LinksTemporaryFilesPositionalIoAndFolders) {
  TempDir tmp;
  const std::string target = std::string(300, 'x');  // longer than a first guess of the link's size
  ASSERT_TRUE(MakeSymlink(target, tmp.Path() + "/link"));
  EXPECT_EQ(*ReadLink(tmp.Path() + "/link"), target);
  EXPECT_TRUE(ReadLink(tmp.Path() + "/missing").error().Is(ErrNotExist));

  auto a = CreateTempFile(tmp.Path(), "report-", ".log");
  auto b = CreateTempFile(tmp.Path(), "report-", ".log");
  ASSERT_TRUE(a && b);
  // Both calls use the same prefix and suffix, so the part between them has to make the names
  // unique.
  EXPECT_NE(a->path, b->path);
  EXPECT_TRUE(BaseName(a->path).starts_with("report-") && a->path.ends_with(".log")) << a->path;

  const std::string f = tmp.Path() + "/data";
  auto fd = OpenFile(f, O_RDWR | O_CREAT, 0644);
  ASSERT_TRUE(fd);
  const std::string_view text = "positional";
  // Ten bytes at offset 6 make a file of 16 bytes with a gap in front. Offset 9 is then the fourth
  // letter of "positional", and four bytes from there read "itio".
  ASSERT_TRUE(WriteAt(fd->Get(), std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), 6, f));
  std::array<uint8_t, 4> four{};
  ASSERT_TRUE(ReadAt(fd->Get(), four, 9, f));
  EXPECT_EQ(std::string(four.begin(), four.end()), "itio");
  std::array<uint8_t, 8> past{};
  // Only 4 of the 8 bytes asked for exist after offset 12, and a partial read is reported as an
  // error.
  EXPECT_TRUE(ReadAt(fd->Get(), past, 12, f).error().Is(ErrUnexpectedEOF));
  ASSERT_TRUE(SyncFile(fd->Get(), f));
  ASSERT_TRUE(TruncateFile(fd->Get(), 8, f));
  EXPECT_EQ(Stat(f)->size, 8);
  ASSERT_TRUE(Truncate(f, 0));
  // The file was emptied through its path while this descriptor stayed open. Unlike ReadAt,
  // ReadSome treats the end of the file as a successful read of 0 bytes.
  EXPECT_EQ(*ReadSome(fd->Get(), four, f), 0U) << "the end of the file";

  ASSERT_TRUE(MkdirAll(tmp.Path() + "/a/b", 0755));
  // The temporary folder may itself be reached through a symbolic link, so the expected path is
  // resolved as well.
  EXPECT_EQ(*RealPath(tmp.Path() + "/a/./b/../b"), *RealPath(tmp.Path()) + "/a/b");
  // A folder that is not empty or already gone is a normal false here. The dereference needs a
  // result without an error, so these cases must not be reported as failures.
  EXPECT_FALSE(*RemoveEmptyDir(tmp.Path() + "/a")) << "holds b";
  EXPECT_TRUE(*RemoveEmptyDir(tmp.Path() + "/a/b"));
  EXPECT_FALSE(*RemoveEmptyDir(tmp.Path() + "/a/b")) << "already gone";
  EXPECT_FALSE(*RemoveFile(tmp.Path() + "/a/b"));
}

}  // namespace
}  // namespace orv
