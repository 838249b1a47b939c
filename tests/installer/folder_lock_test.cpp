// One writer per install folder: the lock against a holder in another
// process, its refusal texts, holders that end or die, and a remover that
// deletes the lock file under a process about to lock it.
#include "installer/folder_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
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
    pid_ = child.pid;
    stdin_ = std::move(child.to_child);
    stdout_ = std::move(child.from_child);
  }
  ~Holder() {
    if (pid_ > 0) End(SIGKILL);
  }
  // The holder's first line: "held" or its refusal.
  std::string FirstLine() {
    std::string line;
    for (char c = 0; ::read(stdout_.Get(), &c, 1) == 1 && c != '\n';) line += c;
    return line;
  }
  // Ends the holder: with 0 by closing its input (it lets go and exits),
  // else by the signal.
  void End(int signal) {
    if (signal == 0) {
      (void)stdin_.Close();
    } else {
      ::kill(pid_, signal);
    }
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  [[nodiscard]] pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  UniqueFd stdin_, stdout_;
};

TEST(FolderLockTest, AFolderHeldByAnotherProcessIsRefusedSayingWhatItDoesUntilItEndsHoweverItEnds) {
  struct Case {
    std::string work, doing;
    int end_signal;  // 0: the holder lets go and exits
  };
  const Case cases[] = {
      {"install", "installed", 0},
      {"move", "moved", SIGKILL},
      {"uninstall", "uninstalled", SIGKILL},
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

    const pid_t gone = holder.Pid();
    holder.End(c.end_signal);
    // A holder killed outright leaves its note behind, and no lock.
    if (c.end_signal != 0) {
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
