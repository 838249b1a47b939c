// One writer per install folder: the lock against a holder in another
// process, its refusal texts, holders that end or die, and a remover that
// deletes the lock file under a process about to lock it.
#include "installer/folder_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
// getpid: in the C runtime on Windows too.
#include <unistd.h>

#include "base/file_lock.h"
#include "base/fs.h"
#include "test_util/process.h"
#include "test_util/temp_dir.h"

namespace orv::installer {
namespace {

// The holder program, talked to through its standard input and output.
class Holder {
 public:
  Holder(const std::string& install_dir, const std::string& work) {
    PipedChild child = StartPiped({HOLDER_PATH, install_dir, work});
    EXPECT_GT(child.pid, 0);
    process_ = std::move(child.process);
    stdin_ = std::move(child.to_child);
    stdout_ = std::move(child.from_child);
  }
  ~Holder() {
    if (process_) End(true);
  }
  // The holder's first line: "held" or its refusal.
  std::string FirstLine() {
    std::string line;
    uint8_t c = 0;
    while (ReadSome(stdout_.Get(), std::span(&c, 1), "holder output").value_or(0) == 1 && c != '\n') {
      if (c != '\r') line += static_cast<char>(c);
    }
    return line;
  }
  // Ends the holder: by closing its input (it lets go and exits), or killed outright.
  void End(bool kill) {
    if (kill) {
      process_.Kill();
    } else {
      (void)stdin_.Close();
    }
    (void)process_.Wait();
    process_ = ChildProcess();
  }
  [[nodiscard]] int Pid() const { return process_.Pid(); }

 private:
  ChildProcess process_;
  UniqueFd stdin_, stdout_;
};

TEST(FolderLockTest, AFolderHeldByAnotherProcessIsRefusedSayingWhatItDoesUntilItEndsHoweverItEnds) {
  struct Case {
    std::string work, doing;
    bool killed;  // else the holder lets go and exits
  };
  const Case cases[] = {
      {"install", "installed", false},
      {"move", "moved", true},
      {"uninstall", "uninstalled", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.work);
    TempDir tmp;
    const std::string game = tmp.Path() + "/Krelon";
    ASSERT_TRUE(MkdirAll(game, 0755));
    Holder holder(game, c.work);
    ASSERT_EQ(holder.FirstLine(), "held");

    for (FolderWork work : {FolderWork::kInstall, FolderWork::kMove, FolderWork::kUninstall}) {
      auto refused = FolderLock::Acquire(game, work, true);
      ASSERT_FALSE(refused);
      EXPECT_TRUE(refused.error().Is(ErrFolderInUse));
      EXPECT_EQ(refused.error().Message(),
                fmt::format("the game is being {} by another program (process {})", c.doing, holder.Pid()));
    }
    Holder second(game, "install");
    EXPECT_EQ(second.FirstLine(),
              fmt::format("refused: the game is being {} by another program (process {})", c.doing, holder.Pid()));

    const int gone = holder.Pid();
    holder.End(c.killed);
    // A holder killed outright leaves its note behind, and no lock.
    if (c.killed) {
      EXPECT_EQ(ReadFile(getFolderLockPath(game)).value_or(""), fmt::format("{} {}\n", gone, c.work));
    }
    auto taken = FolderLock::Acquire(game, FolderWork::kUninstall, false);
    ASSERT_TRUE(taken) << taken.error().Message();
    EXPECT_EQ(ReadFile(getFolderLockPath(game)).value_or(""), fmt::format("{} uninstall\n", ::getpid()));
  }
}

TEST(FolderLockTest, TheLauncherFolderIsMadeOnlyWhenAskedAndNeverTheInstallFolder) {
  TempDir tmp;
  const std::string game = tmp.Path() + "/Krelon";
  EXPECT_TRUE(FolderLock::Acquire(game, FolderWork::kInstall, true).error().Is(ErrNotExist));
  EXPECT_FALSE(*Exists(game));
  ASSERT_TRUE(MkdirAll(game, 0755));
  EXPECT_TRUE(FolderLock::Acquire(game, FolderWork::kMove, false).error().Is(ErrNotExist));
  EXPECT_FALSE(*Exists(game + "/orvanta"));
  EXPECT_TRUE(FolderLock::Acquire(game, FolderWork::kInstall, true));
  EXPECT_TRUE(*Exists(getFolderLockPath(game)));
}

// Whether a folder goes while a file in it is still open: Windows keeps the
// name of a file removed while open, and so the folder, until the last
// handle closes, unless the file system removes names at once as POSIX does.
bool FolderGoesWhileAFileInItIsOpen(const std::string& scratch) {
  const std::string folder = scratch + "/probe";
  if (!MkdirAll(folder, 0755)) return false;
  auto open = OpenFile(folder + "/file", O_RDWR | O_CREAT, 0644);
  if (!open) return false;
  const bool gone = RemoveAll(folder).has_value();
  (void)open->Close();
  (void)RemoveAll(folder);
  return gone;
}

// An uninstall removes the lock file, or the whole launcher folder, while it
// holds the lock; a process that opened the file just before must not come
// away holding a lock on a file that no longer has a name.
TEST(FileLockTest, ALockOnAFileItsHolderRemovedIsTakenOnWhatIsThereNow) {
  struct Case {
    const char* name;
    bool remove_folder;
  };
  for (const Case& c : {Case{"the file", false}, Case{"the folder", true}}) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    if (c.remove_folder && !FolderGoesWhileAFileInItIsOpen(tmp.Path())) {
      GTEST_SKIP() << "this file system keeps a folder while a file removed from it is still open";
    }
    const std::string folder = tmp.Path() + "/orvanta";
    const std::string path = folder + "/folder.lock";
    ASSERT_TRUE(MkdirAll(folder, 0755));
    auto remover = FileLock::TryLock(path);
    ASSERT_TRUE(remover);
    bool staged = false;
    auto late = FileLock::TryLock(path, 0644, [&] {
      if (staged) return;
      staged = true;
      ASSERT_TRUE(c.remove_folder ? RemoveAll(folder) : Remove(path));
      remover->Unlock();
    });
    ASSERT_TRUE(staged);
    if (c.remove_folder) {
      ASSERT_FALSE(late);
      EXPECT_TRUE(late.error().Is(ErrNotExist)) << late.error().Message();
      continue;
    }
    ASSERT_TRUE(late) << late.error().Message();
    auto third = FileLock::TryLock(path);
    ASSERT_FALSE(third) << "two holders at once";
    EXPECT_TRUE(third.error().Is(ErrLocked));
  }
}

}  // namespace
}  // namespace orv::installer
