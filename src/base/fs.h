// File-system helpers with error values. Failures carry the system error, so
// callers can test them with Is(ErrNotExist) or Is(ErrPermission).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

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
};

Result<FileInfo> Stat(const std::string& path);   // follows links
Result<FileInfo> Lstat(const std::string& path);  // does not
// True/false for exists/does not exist; an error when that cannot be told.
Result<bool> Exists(const std::string& path);

Result<UniqueFd> OpenFile(const std::string& path, int flags, mode_t mode = 0);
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
Status Remove(const std::string& path);     // a file or an empty folder
Status RemoveAll(const std::string& path);  // missing is fine
Status Rename(const std::string& from, const std::string& to);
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
