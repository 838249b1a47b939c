#include "base/file_lock.h"

#include <fcntl.h>

#include <cerrno>

namespace orv {

namespace {

// A file that keeps being replaced under the lock is a holder at work.
constexpr int kAttempts = 8;

bool SameFile(const FileInfo& a, const FileInfo& b) { return a.device == b.device && a.inode == b.inode; }

}  // namespace

Result<FileLock> FileLock::TryLock(const std::string& path, mode_t mode) { return TryLock(path, mode, nullptr); }

Result<FileLock> FileLock::TryLock(const std::string& path, mode_t mode,
                                   const std::function<void()>& between_open_and_lock) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    auto fd = OpenFile(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, mode);
    if (!fd) return Fail(fd.error());
    if (between_open_and_lock) between_open_and_lock();
    auto taken = TryLockFile(fd->Get(), path);
    if (!taken) return Fail(taken.error());
    if (!*taken) return Fail(ErrLocked);
    // The holder before us may have removed the file while we waited to
    // lock it: a lock on a file without its name excludes nobody.
    auto locked = StatFile(fd->Get(), path);
    if (!locked) return Fail(locked.error());
    if (auto named = Stat(path); named && SameFile(*locked, *named)) return FileLock(std::move(*fd));
  }
  return Fail(ErrLocked);
}

Status FileLock::SetNote(std::string_view text) {
  if (auto s = TruncateFile(fd_.Get(), 0, "lock file"); !s) return s;
  return WriteAt(fd_.Get(), std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), 0, "lock file");
}

}  // namespace orv
