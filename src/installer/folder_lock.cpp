#include "installer/folder_lock.h"

#include <fmt/format.h>
#include <unistd.h>

#include "base/fs.h"
#include "base/strings.h"

namespace orv::installer {

namespace {

// The note in the lock file: the holder's process id and its work, so that a
// refusal can say what is going on.
constexpr std::string_view kWorkNames[] = {"install", "move", "uninstall"};
constexpr std::string_view kWorkDoing[] = {"installed", "moved", "uninstalled"};

std::string_view NameOf(FolderWork work) { return kWorkNames[static_cast<int>(work)]; }

// What the refusal says, from the holder's note; the note may be missing or
// half written while its holder has only just taken the lock.
Error Refusal(const std::string& lock_path) {
  const std::string note(TrimSpace(ReadFile(lock_path).value_or("")));
  const size_t space = note.find(' ');
  if (space == std::string::npos) return ErrFolderInUse;
  const auto pid = ParseInt64(note.substr(0, space));
  const std::string_view work = std::string_view(note).substr(space + 1);
  for (size_t i = 0; i < std::size(kWorkNames); ++i) {
    if (!pid || work != kWorkNames[i]) continue;
    if (*pid == ::getpid()) return Error::Wrap(fmt::format("the game is being {}", kWorkDoing[i]), ErrFolderInUse);
    return Error::Wrap(fmt::format("the game is being {} by another program (process {})", kWorkDoing[i], *pid),
                       ErrFolderInUse);
  }
  return ErrFolderInUse;
}

}  // namespace

std::string getFolderLockPath(const std::string& install_dir) {
  return JoinPath(JoinPath(install_dir, "orvanta"), "folder.lock");
}

Result<FolderLock> FolderLock::Acquire(const std::string& install_dir, FolderWork work, bool make_launcher_folder) {
  const std::string path = getFolderLockPath(install_dir);
  if (make_launcher_folder) {
    // Only the launcher's folder: the install folder is its owner's to make
    // (elevated where needed), and a missing one is no folder to hold.
    if (auto st = Stat(install_dir); !st) return Fail(st.error());
    if (auto s = MkdirAll(DirName(path), 0750); !s) return Fail(s.error());
  }
  auto lock = FileLock::TryLock(path, 0640);
  if (!lock) return Fail(lock.error().Is(ErrLocked) ? Refusal(path) : lock.error());
  // The note only serves messages: a lock without one still excludes.
  (void)lock->SetNote(fmt::format("{} {}\n", ::getpid(), NameOf(work)));
  return FolderLock(std::move(*lock));
}

}  // namespace orv::installer
