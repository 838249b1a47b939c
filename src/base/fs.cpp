#include "base/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "base/log.h"

namespace orv {

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.Release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

int UniqueFd::Release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

Status UniqueFd::Close() {
  if (fd_ < 0) return {};
  const int fd = Release();
  if (::close(fd) != 0) return Fail(SysError(errno, "close"));
  return {};
}

namespace {
FileInfo FromStat(const struct stat& st) {
  FileInfo fi;
  fi.is_dir = S_ISDIR(st.st_mode);
  fi.is_regular = S_ISREG(st.st_mode);
  fi.size = st.st_size;
  fi.mode = st.st_mode;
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

Result<bool> Exists(const std::string& path) {
  auto st = Stat(path);
  if (st) return true;
  if (st.error().Is(ErrNotExist)) return false;
  return Fail(st.error());
}

Result<UniqueFd> OpenFile(const std::string& path, int flags, mode_t mode) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  if (fd < 0) return Fail(SysError(errno, "open", path));
  return UniqueFd(fd);
}

Result<std::string> ReadFile(const std::string& path) {
  auto fd = OpenFile(path, O_RDONLY);
  if (!fd) return Fail(fd.error());
  std::string out;
  struct stat st {};
  if (::fstat(fd->Get(), &st) == 0 && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(fd->Get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(SysError(errno, "read", path));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

Status WriteFile(const std::string& path, std::string_view data, mode_t mode) {
  auto fd = OpenFile(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
  if (!fd) return Fail(fd.error());
  if (!WriteAll(fd->Get(), data)) return Fail(SysError(errno, "write", path));
  return fd->Close();
}

Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode) {
  static std::atomic<uint64_t> counter{0};
  const std::string dir = DirName(path);
  std::string tmp;
  UniqueFd fd;
  // The name is new for this process; another process's leftover only costs a retry.
  for (int attempt = 0;; ++attempt) {
    tmp = fmt::format("{}/.{}.tmp-{}-{}", dir, BaseName(path), ::getpid(), counter++);
    auto opened = OpenFile(tmp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (opened) {
      fd = std::move(*opened);
      break;
    }
    if (!opened.error().Is(ErrExist) || attempt >= 8) return Fail(opened.error());
  }
  Status s;
  if (!WriteAll(fd.Get(), data)) s = Fail(SysError(errno, "write", tmp));
  if (s && ::fsync(fd.Get()) != 0) s = Fail(SysError(errno, "sync", tmp));
  if (s) s = fd.Close();
  if (s) s = Rename(tmp, path);
  if (!s) {
    (void)Remove(tmp);
    return s;
  }
  // The new name lasts across a crash once the folder itself is synced.
  if (auto folder = OpenFile(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC)) (void)::fsync(folder->Get());
  return {};
}

Result<size_t> ReadSome(int fd, std::span<uint8_t> buf, const std::string& path) {
  while (true) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return Fail(SysError(errno, "read", path));
  }
}

Status ReadAt(int fd, std::span<uint8_t> buf, int64_t offset, const std::string& path) {
  while (!buf.empty()) {
    const ssize_t n = ::pread(fd, buf.data(), buf.size(), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(SysError(errno, "read", path));
    }
    if (n == 0) return Fail(Errorf("read {}: {}", path, ErrUnexpectedEOF));
    buf = buf.subspan(static_cast<size_t>(n));
    offset += n;
  }
  return {};
}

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

Status TruncateFile(int fd, int64_t size, const std::string& path) {
  if (::ftruncate(fd, size) != 0) return Fail(SysError(errno, "truncate", path));
  return {};
}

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

Result<bool> RemoveEmptyDir(const std::string& path) {
  if (::rmdir(path.c_str()) == 0) return true;
  if (errno == ENOENT || errno == ENOTEMPTY || errno == EEXIST) return false;
  return Fail(SysError(errno, "remove", path));
}

Status MkdirAll(const std::string& path, mode_t mode) {
  if (path.empty()) return Fail(SysError(ENOENT, "mkdir", path));
  if (auto st = Stat(path); st) {
    if (st->is_dir) return {};
    return Fail(SysError(ENOTDIR, "mkdir", path));
  }
  const std::string parent = DirName(path);
  if (parent != path && parent != "." && parent != "/") {
    if (auto s = MkdirAll(parent, mode); !s) return s;
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    const int err = errno;
    // Someone else may have made it meanwhile.
    if (err == EEXIST) {
      if (auto st = Stat(path); st && st->is_dir) return {};
    }
    return Fail(SysError(err, "mkdir", path));
  }
  return {};
}

Status Remove(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return {};
  const int err = errno;
  if ((err == EISDIR || err == EPERM) && ::rmdir(path.c_str()) == 0) return {};
  return Fail(SysError(err, "remove", path));
}

Status RemoveAll(const std::string& path) {
  auto st = Lstat(path);
  if (!st) return st.error().Is(ErrNotExist) ? Status{} : Fail(st.error());
  if (st->is_dir) {
    auto entries = ReadDir(path);
    if (!entries) return Fail(entries.error());
    for (const auto& e : *entries) {
      if (auto s = RemoveAll(JoinPath(path, e.name)); !s) return s;
    }
    if (::rmdir(path.c_str()) != 0 && errno != ENOENT) return Fail(SysError(errno, "remove", path));
    return {};
  }
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Fail(SysError(errno, "remove", path));
  return {};
}

Status Rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return Fail(SysError(errno, "rename " + from, to));
  return {};
}

Status SetMode(const std::string& path, mode_t mode) {
  if (::chmod(path.c_str(), mode) != 0) return Fail(SysError(errno, "chmod", path));
  return {};
}

Result<bool> RemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return true;
  if (errno == ENOENT) return false;
  return Fail(SysError(errno, "remove", path));
}

Status ReplaceFile(const std::string& from, const std::string& to) {
  auto renamed = Rename(from, to);
  if (renamed || !renamed.error().Is(ErrCrossDevice)) return renamed;
  if (auto s = CopyFileAtomic(from, to); !s) return s;
  return Remove(from);
}

Status CopyFileAtomic(const std::string& from, const std::string& to, std::optional<mode_t> mode) {
  if (!mode) {
    auto info = Stat(from);
    if (!info) return Fail(info.error());
    mode = info->mode & 07777;
  }
  auto part = CreateTempFile(DirName(to), "." + BaseName(to) + ".part-");
  if (!part) return Fail(part.error());
  Status s = CopyFile(from, part->path, {.sync = true});
  if (s) s = part->fd.Close();
  if (s) s = SetMode(part->path, *mode);
  if (s) s = Rename(part->path, to);
  if (!s) (void)RemoveFile(part->path);  // only our own leftover; the failure is what counts
  return s;
}

Result<std::string> ReadLink(const std::string& path) {
  std::string target(256, '\0');
  while (true) {
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return Fail(SysError(errno, "readlink", path));
    if (static_cast<size_t>(n) < target.size()) {
      target.resize(static_cast<size_t>(n));
      return target;
    }
    target.resize(target.size() * 2);  // possibly cut short: ask again with more room
  }
}

Status MakeSymlink(const std::string& target, const std::string& path) {
  if (::symlink(target.c_str(), path.c_str()) != 0) return Fail(SysError(errno, "symlink", path));
  return {};
}

Result<std::string> ExecutablePath() { return ReadLink("/proc/self/exe"); }

Result<TempFile> CreateTempFile(const std::string& dir, std::string_view prefix, std::string_view suffix) {
  std::string path = JoinPath(dir, fmt::format("{}XXXXXX{}", prefix, suffix));
  const int fd = ::mkostemps(path.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
  if (fd < 0) return Fail(SysError(errno, "create temporary file", path));
  return TempFile{UniqueFd(fd), std::move(path)};
}

const Error ErrCopyStopped = Error::Kind("copy stopped");

namespace {

// The kernel's copy between two open files; false when it cannot copy
// between them at all (other file systems, old kernels), so the caller reads
// and writes instead. Errors that a buffered copy would meet too are returned.
Result<bool> KernelCopy(int in, int out, const std::string& from, const std::string& to, const CopyOptions& options) {
  bool copied_any = false;
  while (true) {
    if (options.stop.stop_requested()) return Fail(ErrCopyStopped);
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 8 << 20, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (!copied_any && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                          errno == EBADF || errno == EPERM)) {
        return false;
      }
      return Fail(SysError(errno, "copy " + from, to));
    }
    if (n == 0) return true;
    copied_any = true;
    if (options.on_bytes) options.on_bytes(n);
  }
}

Status BufferedCopy(int in, int out, const std::string& from, const std::string& to, const CopyOptions& options) {
  std::string buf(1 << 20, '\0');
  while (true) {
    if (options.stop.stop_requested()) return Fail(ErrCopyStopped);
    const ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(SysError(errno, "read", from));
    }
    if (n == 0) return {};
    if (!WriteAll(out, std::string_view(buf.data(), static_cast<size_t>(n)))) return Fail(SysError(errno, "write", to));
    if (options.on_bytes) options.on_bytes(n);
  }
}

}  // namespace

Status CopyFile(const std::string& from, const std::string& to, const CopyOptions& options) {
  auto in = OpenFile(from, O_RDONLY | O_CLOEXEC);
  if (!in) return Fail(in.error());
  mode_t mode = 0644;
  if (options.mode) {
    mode = *options.mode;
  } else if (auto info = Stat(from)) {
    mode = info->mode & 07777;
  }
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (options.exclusive ? O_EXCL : O_TRUNC);
  auto out = OpenFile(to, flags, mode);
  if (!out) return Fail(out.error());
  auto kernel = KernelCopy(in->Get(), out->Get(), from, to, options);
  if (!kernel) return Fail(kernel.error());
  if (!*kernel) {
    if (auto s = BufferedCopy(in->Get(), out->Get(), from, to, options); !s) return s;
  }
  if (options.sync && ::fsync(out->Get()) != 0) return Fail(SysError(errno, "sync", to));
  return out->Close();
}

Result<std::vector<DirEntry>> ReadDir(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return Fail(SysError(errno, "open", path));
  std::vector<DirEntry> out;
  while (true) {
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (e == nullptr) break;
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    bool is_dir = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
      struct stat st {};
      is_dir = ::stat(JoinPath(path, name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    out.push_back({name, is_dir});
  }
  const int err = errno;
  ::closedir(dir);
  if (err != 0) return Fail(SysError(err, "readdir", path));
  return out;
}

std::string JoinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return CleanPath(b);
  if (b.empty()) return CleanPath(a);
  std::string joined(a);
  joined += '/';
  joined += b;
  return CleanPath(joined);
}

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i <= path.size()) {
    const size_t j = path.find('/', i);
    const std::string_view part = path.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i);
    if (part.empty() || part == ".") {
      // skip
    } else if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
    } else {
      parts.push_back(part);
    }
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  if (out.empty()) return ".";
  return out;
}

std::string BaseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return ".";
  const size_t p = path.rfind('/');
  if (p == std::string_view::npos) return std::string(path);
  if (p == 0 && path.size() == 1) return "/";
  return std::string(path.substr(p + 1));
}

std::string DirName(std::string_view path) {
  const size_t p = path.rfind('/');
  if (p == std::string_view::npos) return ".";
  if (p == 0) return "/";
  return CleanPath(path.substr(0, p));
}

bool IsLocalPath(std::string_view rel) {
  if (rel.empty() || rel.front() == '/' || rel.front() == '\\') return false;
  // A drive letter or a backslash-rooted path from another system is not local either.
  if (rel.size() >= 2 && rel[1] == ':') return false;
  const std::string cleaned = CleanPath(rel);
  return cleaned != ".." && !cleaned.starts_with("../");
}

Result<std::string> CurrentDir() {
  std::string buf(4096, '\0');
  if (::getcwd(buf.data(), buf.size()) == nullptr) return Fail(SysError(errno, "getcwd"));
  buf.resize(std::char_traits<char>::length(buf.c_str()));
  return buf;
}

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

}  // namespace orv

namespace orv {

Result<std::string> HomeDir() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return Fail("$HOME is not defined");
  return std::string(home);
}

Result<std::string> UserConfigDir() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg);
  auto home = HomeDir();
  if (!home) return Fail("neither $XDG_CONFIG_HOME nor $HOME are defined");
  return JoinPath(*home, ".config");
}

}  // namespace orv
