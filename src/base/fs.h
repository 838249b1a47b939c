// File-system helpers with error values. Failures carry the system error, so
// callers can test them with Is(ErrNotExist) or Is(ErrPermission).
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

#ifdef _WIN32
// Flags Windows lacks: the file layer opens no descriptor a child inherits,
// and links are followed there.
#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif
#ifndef O_NOFOLLOW
#define O_NOFOLLOW 0
#endif
#ifndef O_DIRECTORY
#define O_DIRECTORY 0
#endif
#endif

namespace orv {

// Owns a file descriptor and closes it on every path.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.Release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();
  [[nodiscard]] int Get() const { return fd_; }
  [[nodiscard]] bool Valid() const { return fd_ >= 0; }
  int Release();
  // Closes now and reports the outcome (a failed close can mean lost data).
  Status Close();

 private:
  int fd_ = -1;
};

struct FileInfo {
  bool is_dir = false;
  bool is_regular = false;
  int64_t size = 0;
  mode_t mode = 0;
  int64_t mtime_ns = 0;
  uint64_t inode = 0;
  uint64_t device = 0;  // with the inode, names the file whatever the path
};

Result<FileInfo> Stat(const std::string& path);   // follows links
Result<FileInfo> Lstat(const std::string& path);  // does not
// The open file's; `path` only names it in errors.
Result<FileInfo> StatFile(int fd, const std::string& path);
// True/false for exists/does not exist; an error when that cannot be told.
Result<bool> Exists(const std::string& path);

Result<UniqueFd> OpenFile(const std::string& path, int flags, mode_t mode = 0);
// What one read gives: up to buf.size() bytes, 0 at the end of the file.
// `path` only names the file in errors, as in the calls below.
Result<size_t> ReadSome(int fd, std::span<uint8_t> buf, const std::string& path);
// Exactly buf.size() bytes from `offset`; a file that ends first is
// ErrUnexpectedEOF.
Status ReadAt(int fd, std::span<uint8_t> buf, int64_t offset, const std::string& path);
// All of `data` at `offset`.
Status WriteAt(int fd, std::span<const uint8_t> data, int64_t offset, const std::string& path);
// The file's data on disk before this returns.
Status SyncFile(int fd, const std::string& path);
// A hint that `fd` is about to be read once from start to end, so the system
// may read ahead further and drop pages behind. Nothing changes without it.
void AdviseSequentialRead(int fd);
// The next read or write of `fd` starts at `offset` from the file's start.
Status Seek(int fd, int64_t offset, const std::string& path);
// Takes the system's exclusive lock on the open file without waiting: false
// when another open of it holds one. The lock goes with the descriptor.
Result<bool> TryLockFile(int fd, const std::string& path);
// The open file cut (or grown) to `size` bytes.
Status TruncateFile(int fd, int64_t size, const std::string& path);
// The file at `path` cut to `size` bytes.
Status Truncate(const std::string& path, int64_t size);
// The absolute path without links, "." or ".."; the file must exist.
Result<std::string> RealPath(const std::string& path);
Result<std::string> ReadFile(const std::string& path);
// Creates or truncates `path` with `mode` (before the umask) and writes `data`.
Status WriteFile(const std::string& path, std::string_view data, mode_t mode = 0644);
// Replaces `path` as a whole, for files a crash must not leave cut short: the
// data goes to a new file in the same folder (`mode` before the umask), which
// is synced and renamed over the old one. A crash leaves the old content or
// the new, never a part. The folder must exist.
Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode = 0644);
// Creates `path` and its missing parents with `mode`; an existing folder is fine.
Status MkdirAll(const std::string& path, mode_t mode);
Status Remove(const std::string& path);  // a file or an empty folder
// Removes the folder when it is empty; true when it did, false when the
// folder holds something or is gone.
Result<bool> RemoveEmptyDir(const std::string& path);
Status RemoveAll(const std::string& path);  // missing is fine
Status Rename(const std::string& from, const std::string& to);
// The permission bits (before no umask: exactly these).
Status SetMode(const std::string& path, mode_t mode);
// Removes a file; true when there was one, false when there was none.
Result<bool> RemoveFile(const std::string& path);
// Moves a file to `to`, replacing what is there: a rename, or between file
// systems a synced copy renamed into place, after which the source goes.
// Whoever opens `to` sees the old file or the whole new one.
Status ReplaceFile(const std::string& from, const std::string& to);
// Copies `from` over `to` as a whole: into a new file beside `to`, synced,
// with `mode` exactly (no umask; the source's bits when unset), then renamed
// into place. Whoever opens `to`, a running program included, sees the old
// file or the whole new one.
Status CopyFileAtomic(const std::string& from, const std::string& to, std::optional<mode_t> mode = std::nullopt);
// Where a symbolic link points, as written in it.
Result<std::string> ReadLink(const std::string& path);
// A new symbolic link at `path` holding `target` as given.
Status MakeSymlink(const std::string& target, const std::string& path);

// Full path of the running program.
Result<std::string> ExecutablePath();

// A new file of this process, open for writing, not passed on to children.
struct TempFile {
  UniqueFd fd;
  std::string path;
};
// Named `prefix`, six random characters and `suffix`, in `dir`.
Result<TempFile> CreateTempFile(const std::string& dir, std::string_view prefix, std::string_view suffix = "");
// A new folder in `dir` named `prefix` and six random letters, mode 0700.
Result<std::string> CreateTempDir(const std::string& dir, std::string_view prefix);

extern const Error ErrCopyStopped;  // "copy stopped"
struct CopyOptions {
  std::optional<mode_t> mode;             // before the umask; the source's permission bits when unset
  bool exclusive = false;                 // refuse (ErrExist) rather than overwrite
  bool sync = false;                      // on disk before the copy counts as done
  std::function<void(int64_t)> on_bytes;  // after each piece, with its size
  std::stop_token stop;                   // a stop ends the copy with ErrCopyStopped
};
// Copies a regular file's bytes to `to`, created or truncated: by the kernel
// where the two file systems allow it, else through a buffer. A failed copy
// leaves `to` behind for the caller to remove or retry.
Status CopyFile(const std::string& from, const std::string& to, const CopyOptions& options = {});
// Names in a folder, without "." and "..", in the order the system lists them.
struct DirEntry {
  std::string name;
  bool is_dir = false;
};
Result<std::vector<DirEntry>> ReadDir(const std::string& path);

// Path text helpers that never touch the disk; "/" is the separator.
std::string JoinPath(std::string_view a, std::string_view b);
std::string CleanPath(std::string_view path);  // resolves ".", ".." and doubled "/"
std::string BaseName(std::string_view path);
std::string DirName(std::string_view path);
// True when `rel` joined to a folder stays inside it: not absolute and no ".."
// that climbs above the start after cleaning.
bool IsLocalPath(std::string_view rel);
Result<std::string> AbsolutePath(std::string_view path);
Result<std::string> CurrentDir();
std::string SystemTempDir();
// The user's configuration folder: $XDG_CONFIG_HOME when it is absolute, else
// $HOME/.config; an error when neither can be told.
Result<std::string> UserConfigDir();
// The user's home folder ($HOME).
Result<std::string> HomeDir();

}  // namespace orv
