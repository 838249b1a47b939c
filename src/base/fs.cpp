// The file layer's parts that are the same on every system; they build on
// the calls of fs_posix.cpp or fs_windows.cpp.
#include "base/fs.h"

#include <fcntl.h>
#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <random>

#include "base/fs_internal.h"
#include "base/log.h"

namespace orv {

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
  // Without this test a move onto itself would close the descriptor it is meant to keep.
  if (this != &o) {
    if (fd_ >= 0) fs_internal::CloseFd(fd_);
    fd_ = o.Release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  // The outcome of this close is dropped, as it is in the move assignment. Code that has written
  // data calls Close() first to learn of a failure.
  if (fd_ >= 0) fs_internal::CloseFd(fd_);
}

int UniqueFd::Release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

Status UniqueFd::Close() {
  if (fd_ < 0) return {};
  // Ownership is given up before the close, so even after a failure the destructor does not close
  // the number again, when it may already belong to another file. A second Close() finds -1 and
  // succeeds.
  const int fd = Release();
  if (fs_internal::CloseFd(fd) != 0) return Fail(SysError(errno, "close"));
  return {};
}

Result<bool> Exists(const std::string& path) {
  // Stat follows links, so a link whose target is missing counts as not existing.
  auto st = Stat(path);
  if (st) return true;
  if (st.error().Is(ErrNotExist)) return false;
  return Fail(st.error());
}

Result<std::string> ReadFile(const std::string& path) {
  auto fd = OpenFile(path, O_RDONLY);
  if (!fd) return Fail(fd.error());
  std::string out;
  // Only a hint to save reallocations: the loop reads until a read gives 0, whatever size was
  // reported.
  if (auto info = StatFile(fd->Get(), path); info && info->size > 0) out.reserve(static_cast<size_t>(info->size));
  std::array<uint8_t, 65536> buf{};
  while (true) {
    auto n = ReadSome(fd->Get(), buf, path);
    if (!n) return Fail(n.error());
    if (*n == 0) break;
    out.append(reinterpret_cast<const char*>(buf.data()), *n);
  }
  return out;
}

Status WriteFile(const std::string& path, std::string_view data, mode_t mode) {
  auto fd = OpenFile(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
  if (!fd) return Fail(fd.error());
  if (!WriteAll(fd->Get(), data)) return Fail(SysError(errno, "write", path));
  // The close can still report a failed write, so its outcome is the result. A failure on the way
  // leaves a truncated or partial file at `path`.
  return fd->Close();
}

Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode) {
  // Shared by all threads of the process, so two simultaneous writers of the same path get
  // different temporary names.
  static std::atomic<uint64_t> counter{0};
  const std::string dir = DirName(path);
  std::string tmp;
  UniqueFd fd;
  // The name is new for this process; another process's leftover only costs a retry.
  for (int attempt = 0;; ++attempt) {
    // For /etc/a.conf in process 42 the first name is /etc/.a.conf.tmp-42-0. It lies in the
    // target's folder because a rename cannot cross file systems.
    tmp = fmt::format("{}/.{}.tmp-{}-{}", dir, BaseName(path), fs_internal::ProcessId(), counter++);
    auto opened = OpenFile(tmp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (opened) {
      fd = std::move(*opened);
      break;
    }
    // Only a taken name is worth another try, and at most nine names are tried.
    if (!opened.error().Is(ErrExist) || attempt >= 8) return Fail(opened.error());
  }
  Status s;
  if (!WriteAll(fd.Get(), data)) s = Fail(SysError(errno, "write", tmp));
  // The order matters: the data must be on disk before the rename, or a crash could leave the new
  // name on incomplete content. The first failure skips the remaining steps, so `path` keeps its
  // old file.
  if (s) s = SyncFile(fd.Get(), tmp);
  if (s) s = fd.Close();
  if (s) s = Rename(tmp, path);
  if (!s) {
    (void)Remove(tmp);
    return s;
  }
  // The new name lasts across a crash once the folder itself is synced.
  fs_internal::SyncDir(dir);
  return {};
}

Status MkdirAll(const std::string& path, mode_t mode) {
  if (path.empty()) return Fail(SysError(ENOENT, "mkdir", path));
  if (auto st = Stat(path); st) {
    if (st->is_dir) return {};
    return Fail(SysError(ENOTDIR, "mkdir", path));
  }
  const std::string parent = DirName(path);
  // Parents are made from the top down: a/b/c makes a, then a/b, then itself. The recursion ends
  // at an existing folder, at "." or at "/". For a/b/ the parent call already makes a/b, which the
  // check after MakeDir then accepts.
  if (parent != path && parent != "." && parent != "/") {
    if (auto s = MkdirAll(parent, mode); !s) return s;
  }
  if (auto made = fs_internal::MakeDir(path, mode); !made) {
    // Someone else may have made it meanwhile.
    if (made.error().Is(ErrExist)) {
      if (auto st = Stat(path); st && st->is_dir) return {};
    }
    return made;
  }
  return {};
}

Status RemoveAll(const std::string& path) {
  // Lstat does not follow links, so a link to a folder is removed as a link and the folder's
  // contents stay.
  auto st = Lstat(path);
  if (!st) return st.error().Is(ErrNotExist) ? Status{} : Fail(st.error());
  if (st->is_dir) {
    auto entries = ReadDir(path);
    if (!entries) return Fail(entries.error());
    for (const auto& e : *entries) {
      // The first failure ends the removal; entries deleted before it stay deleted.
      if (auto s = RemoveAll(JoinPath(path, e.name)); !s) return s;
    }
    auto gone = RemoveEmptyDir(path);
    if (!gone) return Fail(gone.error());
    // Not removed: already gone, or something new arrived in it meanwhile.
    if (!*gone) {
      if (auto still = Exists(path); still && *still) return Fail(Errorf("remove {}: the folder is not empty", path));
    }
    return {};
  }
  auto removed = RemoveFile(path);
  return removed ? Status{} : Fail(removed.error());
}

Status ReplaceFile(const std::string& from, const std::string& to) {
  auto renamed = Rename(from, to);
  // Only a move between file systems falls back to copying; any other failure is returned as it
  // is. The source is removed last, so a failed copy never loses it.
  if (renamed || !renamed.error().Is(ErrCrossDevice)) return renamed;
  if (auto s = CopyFileAtomic(from, to); !s) return s;
  return Remove(from);
}

Status CopyFileAtomic(const std::string& from, const std::string& to, std::optional<mode_t> mode) {
  if (!mode) {
    auto info = Stat(from);
    if (!info) return Fail(info.error());
    // Keeps the permission, setuid, setgid and sticky bits and drops the file type: 0100755
    // becomes 0755.
    mode = info->mode & 07777;
  }
  auto part = CreateTempFile(DirName(to), "." + BaseName(to) + ".part-");
  if (!part) return Fail(part.error());
  // The copy opens the temporary file by name and truncates it, while part->fd is a second
  // descriptor that only has to be closed.
  Status s = CopyFile(from, part->path, {.sync = true});
  if (s) s = part->fd.Close();
  // An explicit change is needed because the temporary file already exists, so the mode given when
  // opening it has no effect. Doing it before the rename means `to` never appears with the wrong
  // bits.
  if (s) s = SetMode(part->path, *mode);
  if (s) s = Rename(part->path, to);
  if (!s) (void)RemoveFile(part->path);  // only our own leftover; the failure is what counts
  return s;
}

std::string fs_internal::RandomLetters(int n) {
  static constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device random;
  std::string out;
  // With 62 characters, six letters give about 57 billion names, so clashes are rare;
  // CreateTempDir still retries on one.
  for (int i = 0; i < n; ++i) out += kLetters[random() % kLetters.size()];
  return out;
}

Result<std::string> CreateTempDir(const std::string& dir, std::string_view prefix) {
  for (int attempt = 0;; ++attempt) {
    const std::string path = JoinPath(dir, std::string(prefix) + fs_internal::RandomLetters(6));
    auto made = fs_internal::MakeDir(path, 0700);
    if (made) return path;
    // A name already in use is never adopted: after 101 clashes, or at once on any other error,
    // the call fails.
    if (!made.error().Is(ErrExist) || attempt >= 100) return Fail(made.error());
  }
}

const Error ErrCopyStopped = Error::Kind("copy stopped");

namespace {

Status BufferedCopy(int in, int out, const std::string& from, const std::string& to, const CopyOptions& options) {
  std::vector<uint8_t> buf(1 << 20);
  while (true) {
    // Checked before each read, so a stop takes effect after at most one more piece of 1 MiB. A
    // stop requested beforehand ends even the copy of an empty file.
    if (options.stop.stop_requested()) return Fail(ErrCopyStopped);
    auto n = ReadSome(in, buf, from);
    if (!n) return Fail(n.error());
    if (*n == 0) return {};
    if (!WriteAll(out, std::string_view(reinterpret_cast<const char*>(buf.data()), *n))) {
      return Fail(SysError(errno, "write", to));
    }
    if (options.on_bytes) options.on_bytes(static_cast<int64_t>(*n));
  }
}

}  // namespace

Status CopyFile(const std::string& from, const std::string& to, const CopyOptions& options) {
  auto in = OpenFile(from, O_RDONLY | O_CLOEXEC);
  if (!in) return Fail(in.error());
  // Used when no mode is given and the source's cannot be read. The mode counts only if `to` is
  // created here; an existing file keeps its own bits.
  mode_t mode = 0644;
  if (options.mode) {
    mode = *options.mode;
  } else if (auto info = Stat(from)) {
    mode = info->mode & 07777;
  }
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (options.exclusive ? O_EXCL : O_TRUNC);
  auto out = OpenFile(to, flags, mode);
  if (!out) return Fail(out.error());
  auto kernel = fs_internal::FastCopy(in->Get(), out->Get(), from, to, options);
  if (!kernel) return Fail(kernel.error());
  // False means the kernel did not do the copy, which is no error: the same two descriptors then
  // go through the buffer.
  if (!*kernel) {
    if (auto s = BufferedCopy(in->Get(), out->Get(), from, to, options); !s) return s;
  }
  if (options.sync) {
    if (auto s = SyncFile(out->Get(), to); !s) return s;
  }
  return out->Close();
}

std::string JoinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return CleanPath(b);
  if (b.empty()) return CleanPath(a);
  // An absolute `b` still lands under `a`: "/x" and "/y" give "/x/y". A ".." in `b` can climb out,
  // as "x" and "../y" give "y", so test with IsLocalPath where that matters.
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
  // The bound includes the end, so the empty part after a trailing slash is seen and skipped like
  // a doubled slash: "/a//b/" gives "/a/b".
  while (i <= path.size()) {
    const size_t j = path.find('/', i);
    const std::string_view part = path.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i);
    if (part.empty() || part == ".") {
      // skip
    } else if (part == "..") {
      // ".." takes back the last real part. With none left, a relative path keeps it, so "../../a"
      // stays as it is, while a rooted one drops it, so "/../a" becomes "/a". This works on the
      // text alone and takes no account of links.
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
  // Everything cancelled out, as in "a/..", which means the current folder.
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
  // A trailing slash is not stripped first, unlike in BaseName: "a/b/" gives "a/b" here and "b"
  // there.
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
  // After cleaning, a climb can only stand at the front: "a/../b" becomes "b" and passes,
  // "a/../../b" becomes "../b" and fails. A name such as "..a" passes, since the test wants the
  // slash.
  return cleaned != ".." && !cleaned.starts_with("../");
}

}  // namespace orv
