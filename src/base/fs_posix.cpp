// The file layer on POSIX systems: the calls the rest of base/fs and every
// caller above build on.
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/fs.h"
#include "base/fs_internal.h"

namespace orv {

namespace {
FileInfo FromStat(const struct stat& st) {
  FileInfo fi;
  fi.is_dir = S_ISDIR(st.st_mode);
  fi.is_regular = S_ISREG(st.st_mode);
  fi.size = st.st_size;
  fi.mode = st.st_mode;
  // Widened to 64 bits before the multiplication, so a narrower time_t cannot overflow: 5 s and 7
  // ns become 5000000007.
  fi.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  fi.inode = st.st_ino;
  fi.device = st.st_dev;
  return fi;
}
}  // namespace

Result<FileInfo> Stat(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Fail(SysError(errno, "stat", path));
  return FromStat(st);
}

// Describes a symbolic link itself rather than its target, so both is_dir and is_regular are false
// for a link.
Result<FileInfo> Lstat(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return Fail(SysError(errno, "lstat", path));
  return FromStat(st);
}

Result<FileInfo> StatFile(int fd, const std::string& path) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Fail(SysError(errno, "stat", path));
  return FromStat(st);
}

Result<UniqueFd> OpenFile(const std::string& path, int flags, mode_t mode) {
  // O_CLOEXEC is added whatever the caller passes, so a program started by another thread right
  // after this call does not inherit the descriptor.
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  if (fd < 0) return Fail(SysError(errno, "open", path));
  return UniqueFd(fd);
}

// One successful read, which may return less than the buffer holds; 0 means end of file, or an
// empty buffer. It moves the descriptor's position, and only an interruption by a signal is
// retried.
Result<size_t> ReadSome(int fd, std::span<uint8_t> buf, const std::string& path) {
  while (true) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return Fail(SysError(errno, "read", path));
  }
}

void AdviseSequentialRead(int fd) {
  // Only advice: a system that refuses it reads as before.
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

// Fills the whole buffer or fails. pread leaves the descriptor's position alone and may return
// less than asked, so the loop moves buffer and offset together: for 10 bytes at offset 100, a
// first read of 4 is followed by one for 6 at 104. An empty buffer succeeds without touching the
// file.
Status ReadAt(int fd, std::span<uint8_t> buf, int64_t offset, const std::string& path) {
  while (!buf.empty()) {
    const ssize_t n = ::pread(fd, buf.data(), buf.size(), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(SysError(errno, "read", path));
    }
    // The file ended before the buffer was full. Bytes read by earlier rounds stay in the buffer,
    // so callers must not use it after a failure.
    if (n == 0) return Fail(Errorf("read {}: {}", path, ErrUnexpectedEOF));
    buf = buf.subspan(static_cast<size_t>(n));
    offset += n;
  }
  return {};
}

// Repeats short writes until all the data is out. An error part way leaves the earlier pieces in
// the file; nothing is rolled back.
Status WriteAt(int fd, std::span<const uint8_t> data, int64_t offset, const std::string& path) {
  while (!data.empty()) {
    const ssize_t n = ::pwrite(fd, data.data(), data.size(), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(SysError(errno, "write", path));
    }
    data = data.subspan(static_cast<size_t>(n));
    offset += n;
  }
  return {};
}

Status SyncFile(int fd, const std::string& path) {
  if (::fsync(fd) != 0) return Fail(SysError(errno, "sync", path));
  return {};
}

// The lock belongs to the open file, not to the process: a second, separate open of the same path
// gets false even within this process. It lasts until the last descriptor sharing that open file
// is closed, so the caller must keep fd open for as long as it needs the lock.
Result<bool> TryLockFile(int fd, const std::string& path) {
  int rc = 0;
  while ((rc = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (rc == 0) return true;
  // Somebody else holding the lock is an ordinary answer, kept apart from real errors.
  if (errno == EWOULDBLOCK) return false;
  return Fail(SysError(errno, "flock", path));
}

// A size beyond the current end lengthens the file with zero bytes. The descriptor's position does
// not move.
Status TruncateFile(int fd, int64_t size, const std::string& path) {
  if (::ftruncate(fd, size) != 0) return Fail(SysError(errno, "truncate", path));
  return {};
}

// Sets the position that ReadSome and FastCopy start from; ReadAt and WriteAt take their own
// offset and ignore it.
Status Seek(int fd, int64_t offset, const std::string& path) {
  if (::lseek(fd, offset, SEEK_SET) < 0) return Fail(SysError(errno, "seek", path));
  return {};
}

Status Truncate(const std::string& path, int64_t size) {
  if (::truncate(path.c_str(), size) != 0) return Fail(SysError(errno, "truncate", path));
  return {};
}

Result<std::string> RealPath(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return Fail(SysError(errno, "realpath", path));
  std::string out(resolved);
  std::free(resolved);  // NOLINT(cppcoreguidelines-no-malloc): realpath allocates with malloc
  return out;
}

// False covers both a missing folder and one with entries in it. POSIX lets a system report the
// latter as ENOTEMPTY or EEXIST, hence both.
Result<bool> RemoveEmptyDir(const std::string& path) {
  if (::rmdir(path.c_str()) == 0) return true;
  if (errno == ENOENT || errno == ENOTEMPTY || errno == EEXIST) return false;
  return Fail(SysError(errno, "remove", path));
}

Status Remove(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return {};
  // Kept because a failing rmdir overwrites errno. The caller is told why unlink failed, even when
  // the folder attempt failed for another reason.
  const int err = errno;
  // Systems differ in how unlink refuses a folder: Linux says EISDIR, POSIX names EPERM. EPERM can
  // also concern a plain file, for which rmdir then fails harmlessly.
  if ((err == EISDIR || err == EPERM) && ::rmdir(path.c_str()) == 0) return {};
  return Fail(SysError(err, "remove", path));
}

Status Rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return Fail(SysError(errno, "rename " + from, to));
  return {};
}

Status SetMode(const std::string& path, mode_t mode) {
  if (::chmod(path.c_str(), mode) != 0) return Fail(SysError(errno, "chmod", path));
  return {};
}

// Unlike Remove, it does not fall back to rmdir, and a missing file is reported as false instead
// of an error.
Result<bool> RemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return true;
  if (errno == ENOENT) return false;
  return Fail(SysError(errno, "remove", path));
}

Result<std::string> ReadLink(const std::string& path) {
  std::string target(256, '\0');
  while (true) {
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return Fail(SysError(errno, "readlink", path));
    // readlink cuts a long target without saying so and adds no terminator. Only a result shorter
    // than the buffer is known to be whole: a target of exactly 256 bytes fills the first buffer
    // and is read again with 512.
    if (static_cast<size_t>(n) < target.size()) {
      target.resize(static_cast<size_t>(n));
      return target;
    }
    target.resize(target.size() * 2);  // possibly cut short: ask again with more room
  }
}

// The target is stored as given and need not exist; a relative one is later resolved from the
// link's own folder.
Status MakeSymlink(const std::string& target, const std::string& path) {
  if (::symlink(target.c_str(), path.c_str()) != 0) return Fail(SysError(errno, "symlink", path));
  return {};
}

Result<std::string> ExecutablePath() { return ReadLink("/proc/self/exe"); }

Result<TempFile> CreateTempFile(const std::string& dir, std::string_view prefix, std::string_view suffix) {
  std::string path = JoinPath(dir, fmt::format("{}XXXXXX{}", prefix, suffix));
  // Replaces the six X in place, so path then holds the real name. The suffix length tells it
  // where they end: 4 for ".tmp". The file is created exclusively, and removing it is left to the
  // caller.
  const int fd = ::mkostemps(path.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
  if (fd < 0) return Fail(SysError(errno, "create temporary file", path));
  return TempFile{UniqueFd(fd), std::move(path)};
}

namespace fs_internal {

// The kernel's copy between two open files; false when it cannot copy
// between them at all (other file systems, old kernels), so the caller reads
// and writes instead. Errors that a buffered copy would meet too are returned.
Result<bool> FastCopy(int in, int out, const std::string& from, const std::string& to, const CopyOptions& options) {
  // Falling back is offered only while nothing has been copied, so a false result leaves both
  // files at their starting positions.
  bool copied_any = false;
  while (true) {
    if (options.stop.stop_requested()) return Fail(ErrCopyStopped);
    // With null offsets the kernel uses and advances both descriptors' own positions. The limit of
    // 8 MiB a call lets a stop request and on_bytes get their turn during a large copy.
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 8 << 20, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (!copied_any && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                          errno == EBADF || errno == EPERM)) {
        return false;
      }
      return Fail(SysError(errno, "copy " + from, to));
    }
    // End of the source; an empty one gets here at once, without any call to on_bytes.
    if (n == 0) return true;
    copied_any = true;
    if (options.on_bytes) options.on_bytes(n);
  }
}

Status MakeDir(const std::string& path, mode_t mode) {
  if (::mkdir(path.c_str(), mode) != 0) return Fail(SysError(errno, "mkdir", path));
  return {};
}

void SyncDir(const std::string& path) {
  if (auto folder = OpenFile(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC)) (void)::fsync(folder->Get());
}

uint64_t ProcessId() { return static_cast<uint64_t>(::getpid()); }

// Not retried on EINTR: Linux has already released the number, and a second close could hit a
// descriptor another thread has just opened.
int CloseFd(int fd) { return ::close(fd); }

}  // namespace fs_internal

Result<std::vector<DirEntry>> ReadDir(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return Fail(SysError(errno, "open", path));
  std::vector<DirEntry> out;
  while (true) {
    // readdir returns null both at the end and on an error, and leaves errno alone at the end.
    // Clearing it before each call is what lets the check after the loop tell them apart.
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (e == nullptr) break;
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    bool is_dir = e->d_type == DT_DIR;
    // Some file systems do not fill in the type, and a link has to be followed: a link to a folder
    // counts as a folder. If stat fails, as for a broken link, the entry is still listed, with
    // is_dir false.
    if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
      struct stat st {};
      is_dir = ::stat(JoinPath(path, name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    out.push_back({name, is_dir});
  }
  // Saved first, since closedir may change errno.
  const int err = errno;
  ::closedir(dir);
  if (err != 0) return Fail(SysError(err, "readdir", path));
  return out;
}

Result<std::string> CurrentDir() {
  std::string buf(4096, '\0');
  if (::getcwd(buf.data(), buf.size()) == nullptr) return Fail(SysError(errno, "getcwd"));
  buf.resize(std::char_traits<char>::length(buf.c_str()));
  return buf;
}

// Only a relative path needs the current folder, so an absolute one works even where CurrentDir
// fails, for instance after that folder was removed.
Result<std::string> AbsolutePath(std::string_view path) {
  if (!path.empty() && path.front() == '/') return CleanPath(path);
  auto cwd = CurrentDir();
  if (!cwd) return Fail(cwd.error());
  return JoinPath(*cwd, path);
}

std::string SystemTempDir() {
  const char* t = std::getenv("TMPDIR");
  return (t != nullptr && *t != '\0') ? std::string(t) : std::string("/tmp");
}

Result<std::string> HomeDir() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return Fail("$HOME is not defined");
  return std::string(home);
}

Result<std::string> UserConfigDir() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // A relative value is passed over as if unset, so the variable cannot make the result depend on
  // the current folder.
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg);
  auto home = HomeDir();
  if (!home) return Fail("neither $XDG_CONFIG_HOME nor $HOME are defined");
  return JoinPath(*home, ".config");
}

}  // namespace orv
