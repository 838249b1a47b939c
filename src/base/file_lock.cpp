#include "base/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace orv {

namespace {

// A file that keeps being replaced under the lock is a holder at work.
constexpr int kAttempts = 8;

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

Result<FileLock> FileLock::TryLock(const std::string& path, mode_t mode) { return TryLock(path, mode, nullptr); }

Result<FileLock> FileLock::TryLock(const std::string& path, mode_t mode,
                                   const std::function<void()>& between_open_and_lock) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    auto fd = OpenFile(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, mode);
    if (!fd) return Fail(fd.error());
    if (between_open_and_lock) between_open_and_lock();
    int rc = 0;
    while ((rc = ::flock(fd->Get(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
      if (errno == EWOULDBLOCK) return Fail(ErrLocked);
      return Fail(SysError(errno, "flock", path));
    }
    // The holder before us may have removed the file while we waited to
    // lock it: a lock on a file without its name excludes nobody.
    struct stat locked {};
    struct stat named {};
    if (::fstat(fd->Get(), &locked) != 0) return Fail(SysError(errno, "fstat", path));
    if (::stat(path.c_str(), &named) == 0 && SameFile(locked, named)) return FileLock(std::move(*fd));
  }
  return Fail(ErrLocked);
}

Status FileLock::SetNote(std::string_view text) {
  if (::ftruncate(fd_.Get(), 0) != 0) return Fail(SysError(errno, "ftruncate"));
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::pwrite(fd_.Get(), text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(SysError(errno, "write"));
    if (n == 0) return Fail(SysError(EIO, "write"));
    done += static_cast<size_t>(n);
  }
  return {};
}

}  // namespace orv
