// Every byte value survives every way the engine writes and reads files:
// a C runtime that opened files in text mode would turn "\n" into "\r\n" and
// stop reading at 0x1A, silently changing chunk files.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/fs.h"
#include "test_util/temp_dir.h"

namespace orv {
namespace {

// Three rounds of the 256 byte values plus 5 line-ending and 0x1A bytes give 3 * 261 = 783 bytes.
// The extra bytes put "\r\n", a lone "\n" and a lone "\r" side by side, the sequences that text
// mode would change.
std::string AllBytes() {
  std::string bytes;
  for (int round = 0; round < 3; ++round) {
    for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
    bytes += "\r\n\n\r\x1a";
  }
  return bytes;
}

// The span only points into the string, so the string must outlive it. A temporary passed here
// would leave it dangling once the full expression ends.
std::span<const uint8_t> Bytes(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

TEST(BinaryIoTest, EveryByteSurvivesEveryPath) {
  TempDir tmp;
  ASSERT_FALSE(tmp.Path().empty());
  const std::string data = AllBytes();
  const std::string plain = JoinPath(tmp.Path(), "plain.bin");
  const std::string atomic = JoinPath(tmp.Path(), "atomic.bin");
  const std::string positional = JoinPath(tmp.Path(), "positional.bin");

  ASSERT_TRUE(WriteFile(plain, data));
  ASSERT_TRUE(WriteFileAtomic(atomic, data));
  {
    auto fd = OpenFile(positional, O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_TRUE(fd);
    // Written back to front in two pieces, so offsets matter.
    const size_t half = data.size() / 2;
    // With 783 bytes, half is 391: this writes 392 bytes at offset 391 of an empty file, and the
    // next call fills bytes 0 to 390. An implementation that ignored the offset would leave the
    // pieces in the wrong order.
    ASSERT_TRUE(WriteAt(fd->Get(), Bytes(data).subspan(half), static_cast<int64_t>(half), positional));
    ASSERT_TRUE(WriteAt(fd->Get(), Bytes(data).subspan(0, half), 0, positional));
    ASSERT_TRUE(SyncFile(fd->Get(), positional));
    std::vector<uint8_t> back(data.size());
    ASSERT_TRUE(ReadAt(fd->Get(), back, 0, positional));
    EXPECT_EQ(std::string(back.begin(), back.end()), data) << "read back through the same descriptor";
    // Closed explicitly so that an error from the close fails the test, and before the file is
    // read again by its path below.
    ASSERT_TRUE(fd->Close());
  }
  const std::string copied = JoinPath(tmp.Path(), "copied.bin");
  const std::string copied_atomic = JoinPath(tmp.Path(), "copied-atomic.bin");
  const std::string replaced = JoinPath(tmp.Path(), "replaced.bin");
  ASSERT_TRUE(CopyFile(plain, copied));
  ASSERT_TRUE(CopyFileAtomic(plain, copied_atomic));
  ASSERT_TRUE(WriteFile(replaced, "old"));
  // This moves copied-atomic.bin over replaced.bin, so the loop below reads the atomic copy under
  // the name replaced and does not list copied_atomic.
  ASSERT_TRUE(ReplaceFile(copied_atomic, replaced)) << "a rename replaces an existing file";

  for (const std::string& path : {plain, atomic, positional, copied, replaced}) {
    auto read = ReadFile(path);
    ASSERT_TRUE(read) << path;
    EXPECT_EQ(*read, data) << path;
    auto info = Stat(path);
    ASSERT_TRUE(info) << path;
    // The size from the file system is compared as well as the content, so a reader and writer
    // that translated bytes in opposite ways would still be noticed.
    EXPECT_EQ(info->size, static_cast<int64_t>(data.size())) << path;
  }

  // A short read at the end of the file is an error, not a silent gap.
  auto fd = OpenFile(plain, O_RDONLY);
  ASSERT_TRUE(fd);
  std::vector<uint8_t> past(16);
  // The read starts at 783 - 8 = 775, where 8 bytes remain for a buffer of 16.
  EXPECT_FALSE(ReadAt(fd->Get(), past, static_cast<int64_t>(data.size()) - 8, plain));
}

TEST(BinaryIoTest, FoldersAndErrorsKeepTheirKinds) {
  TempDir tmp;
  const std::string deep = JoinPath(tmp.Path(), "a/b/c");
  ASSERT_TRUE(MkdirAll(deep, 0755));
  ASSERT_TRUE(WriteFile(JoinPath(deep, "f"), "x"));
  auto listed = ReadDir(JoinPath(tmp.Path(), "a/b"));
  ASSERT_TRUE(listed);
  // Only the direct child c is listed, not the file f one level further down.
  ASSERT_EQ(listed->size(), 1U);
  EXPECT_EQ((*listed)[0].name, "c");
  EXPECT_TRUE((*listed)[0].is_dir);

  auto missing = ReadFile(JoinPath(tmp.Path(), "missing"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrNotExist)) << missing.error().Message();
  // O_EXCL together with O_CREAT demands a new file, and f was written above, so the open has to
  // fail with the kind ErrExist.
  auto twice = OpenFile(JoinPath(deep, "f"), O_WRONLY | O_CREAT | O_EXCL, 0644);
  ASSERT_FALSE(twice);
  EXPECT_TRUE(twice.error().Is(ErrExist)) << twice.error().Message();

  ASSERT_TRUE(RemoveAll(JoinPath(tmp.Path(), "a")));
  auto gone = Exists(JoinPath(tmp.Path(), "a"));
  // Exists has two layers: the result says whether the question could be answered, and the value
  // inside is the answer. A missing path is a successful false.
  ASSERT_TRUE(gone);
  EXPECT_FALSE(*gone);
}

}  // namespace
}  // namespace orv
