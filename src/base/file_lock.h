// An advisory lock on a file, between processes and between separate opens
// within one process: one holder at a time, and nobody waits for it. The
// system lets go of a lock when its holder's process ends, however it ends,
// so a dead holder never leaves a lock behind; the file itself may stay.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/fs.h"

namespace orv {

inline const Error ErrLocked = Error::Kind("the file is locked by another holder");

class FileLock {
 public:
  // Takes the lock on `path`, creating the file with `mode` when it is
  // missing; ErrLocked at once when another holds it, ErrNotExist when the
  // folder is missing. A holder may delete the file (or its folder) before
  // letting go: a lock that turns out to be on a file no longer at `path`
  // is let go and taken again on what is there now.
  static Result<FileLock> TryLock(const std::string& path, mode_t mode = 0644);
  // The same, running `between_open_and_lock` after each opening of the
  // file and before locking it: lets tests stage a remover in that gap.
  static Result<FileLock> TryLock(const std::string& path, mode_t mode,
                                  const std::function<void()>& between_open_and_lock);

  FileLock() = default;
  FileLock(FileLock&&) noexcept = default;
  FileLock& operator=(FileLock&&) noexcept = default;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock() = default;  // closing the file lets go

  [[nodiscard]] bool Held() const { return fd_.Valid(); }
  // Replaces the file's content: what the holder tells those it refuses.
  Status SetNote(std::string_view text);
  void Unlock() { (void)fd_.Close(); }

 private:
  explicit FileLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

}  // namespace orv
