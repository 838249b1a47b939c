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
