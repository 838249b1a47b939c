// One writer per install folder, whatever process it is in: every install
// run, move and uninstall holds the lock file in the folder's "orvanta"
// folder while it changes the folder, and one that finds it held refuses at
// once, saying what the holder is doing. A holder that dies lets go with it.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/file_lock.h"

namespace orv::installer {

enum class FolderWork { kInstall, kMove, kUninstall };

// Tests positive for every refusal; the message says who holds the folder
// and for what, as in "the game is being installed by another program (process 4242)".
inline const Error ErrFolderInUse = Error::Kind("the game's folder is in use by another program");

// "<install>/orvanta/folder.lock".
std::string getFolderLockPath(const std::string& install_dir);

class FolderLock {
 public:
  // Locks `install_dir` for `work`. With `make_launcher_folder`, a missing
  // "orvanta" folder is made (the install folder itself never is); without,
  // or when the install folder is missing, that fails with ErrNotExist.
  static Result<FolderLock> Acquire(const std::string& install_dir, FolderWork work, bool make_launcher_folder);

  FolderLock() = default;
  [[nodiscard]] bool Held() const { return lock_.Held(); }
  void Release() { lock_.Unlock(); }

 private:
  explicit FolderLock(FileLock lock) : lock_(std::move(lock)) {}
  FileLock lock_;
};

}  // namespace orv::installer
