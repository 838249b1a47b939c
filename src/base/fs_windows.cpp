// The file layer on Windows. Paths arrive as UTF-8 with either separator and
// reach the system as UTF-16 (narrow calls would read them in the local code
// page and fail on other names); paths handed back use "/". Every descriptor
// is opened in binary mode, since the C runtime's text mode would rewrite
// line ends in chunk files, and none is inherited by child processes.
#include <fcntl.h>
#include <fmt/format.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "base/fs.h"
#include "base/fs_internal.h"
#include "base/windows_text.h"

namespace orv {

namespace {

Error LastError(std::string_view op, std::string_view path = {}) { return LastWindowsError(op, path); }

int ErrnoOf(DWORD error) { return ErrnoOfWindowsError(error); }

std::wstring Wide(std::string_view utf8) { return Utf8ToWide(utf8); }

// Paths handed back use "/".
std::string Narrow(std::wstring_view wide) {
  std::string out = WideToUtf8(wide);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

// Where a positional read or write of the handle starts.
OVERLAPPED At(int64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset) & 0xffffffffU);
  at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  return at;
}

HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

int64_t Join64(DWORD high, DWORD low) { return static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low); }

FileInfo FromHandle(HANDLE h, const std::string& path, Result<FileInfo>& failure) {
  BY_HANDLE_FILE_INFORMATION bhfi{};
  if (!::GetFileInformationByHandle(h, &bhfi)) {
    failure = Fail(LastError("stat", path));
    return {};
  }
  FileInfo fi;
  fi.is_dir = (bhfi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  fi.is_regular = !fi.is_dir && (bhfi.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
  fi.size = Join64(bhfi.nFileSizeHigh, bhfi.nFileSizeLow);
  fi.mode = static_cast<mode_t>((fi.is_dir ? _S_IFDIR : _S_IFREG) | _S_IREAD |
                                ((bhfi.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0 : _S_IWRITE));
  // Windows runs a file by its name, not a permission bit: the execute bit
  // for the names it runs, as the C runtime's stat tells it.
  if (fi.is_regular) {
    std::string ext = path.size() >= 4 ? path.substr(path.size() - 4) : std::string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".exe" || ext == ".com" || ext == ".bat" || ext == ".cmd") fi.mode |= _S_IEXEC;
  }
  // 100 ns steps since 1601 to nanoseconds since 1970.
  const int64_t ticks = Join64(bhfi.ftLastWriteTime.dwHighDateTime, bhfi.ftLastWriteTime.dwLowDateTime);
  fi.mtime_ns = (ticks - 116444736000000000LL) * 100;
  fi.inode = static_cast<uint64_t>(Join64(bhfi.nFileIndexHigh, bhfi.nFileIndexLow));
  fi.device = bhfi.dwVolumeSerialNumber;
  return fi;
}

Result<FileInfo> StatPath(const std::string& path, bool follow) {
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  HANDLE h =
      ::CreateFileW(Wide(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(LastError("stat", path));
  Result<FileInfo> failure = FileInfo{};
  FileInfo fi = FromHandle(h, path, failure);
  ::CloseHandle(h);
  if (!failure) return failure;
  return fi;
}

// How long a rename waits for others to close the file it replaces.
constexpr DWORD kBusyFileWaitMs = 2000;

// The C runtime's permission bits: only "writable" exists.
int CrtMode(mode_t mode) { return (mode & 0222) != 0 ? (_S_IREAD | _S_IWRITE) : _S_IREAD; }

}  // namespace

Result<FileInfo> Stat(const std::string& path) { return StatPath(path, true); }

Result<FileInfo> Lstat(const std::string& path) { return StatPath(path, false); }

Result<FileInfo> StatFile(int fd, const std::string& path) {
  Result<FileInfo> failure = FileInfo{};
  FileInfo fi = FromHandle(HandleOf(fd), path, failure);
  if (!failure) return failure;
  return fi;
}

Result<UniqueFd> OpenFile(const std::string& path, int flags, mode_t mode) {
  // Opened as POSIX code expects of a file: others may rename it, replace it
  // and remove it while it is open (the C runtime's own open forbids that,
  // so a reader would make a settings save or an uninstall fail).
  DWORD access = 0;
  switch (flags & (_O_RDONLY | _O_WRONLY | _O_RDWR)) {
    case _O_WRONLY:
      access = GENERIC_WRITE;
      break;
    case _O_RDWR:
      access = GENERIC_READ | GENERIC_WRITE;
      break;
    default:
      access = GENERIC_READ;
      break;
  }
  DWORD disposition = OPEN_EXISTING;
  if ((flags & _O_CREAT) != 0) {
    if ((flags & _O_EXCL) != 0) {
      disposition = CREATE_NEW;
    } else {
      disposition = (flags & _O_TRUNC) != 0 ? CREATE_ALWAYS : OPEN_ALWAYS;
    }
  } else if ((flags & _O_TRUNC) != 0) {
    disposition = TRUNCATE_EXISTING;
  }
  // Only "read-only" exists; it applies to later opens, not to this handle.
  const DWORD attributes = (mode & 0222) != 0 ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
  HANDLE h = ::CreateFileW(Wide(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           disposition, attributes, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(LastError("open", path));
  const int fd =
      ::_open_osfhandle(reinterpret_cast<intptr_t>(h), (flags & (_O_WRONLY | _O_RDWR | _O_APPEND)) | _O_BINARY);
  if (fd < 0) {
    const int e = errno;
    ::CloseHandle(h);
    return Fail(SysError(e, "open", path));
  }
  return UniqueFd(fd);
}

Result<size_t> ReadSome(int fd, std::span<uint8_t> buf, const std::string& path) {
  const auto want = static_cast<unsigned>(std::min<size_t>(buf.size(), INT_MAX));
  const int n = ::_read(fd, buf.data(), want);
  if (n < 0) return Fail(SysError(errno, "read", path));
  return static_cast<size_t>(n);
}

// Windows takes this hint only when a file is opened (FILE_FLAG_SEQUENTIAL_SCAN),
// and its cache manager reads ahead of a sequential reader by itself.
void AdviseSequentialRead(int) {}

Status ReadAt(int fd, std::span<uint8_t> buf, int64_t offset, const std::string& path) {
  const HANDLE h = HandleOf(fd);
  while (!buf.empty()) {
    OVERLAPPED at = At(offset);
    DWORD got = 0;
    const auto want = static_cast<DWORD>(std::min<size_t>(buf.size(), 1U << 30));
    if (!::ReadFile(h, buf.data(), want, &got, &at)) {
      if (::GetLastError() != ERROR_HANDLE_EOF) return Fail(LastError("read", path));
      got = 0;
    }
    if (got == 0) return Fail(Errorf("read {}: {}", path, ErrUnexpectedEOF));
    buf = buf.subspan(got);
    offset += got;
  }
  return {};
}

Status WriteAt(int fd, std::span<const uint8_t> data, int64_t offset, const std::string& path) {
  const HANDLE h = HandleOf(fd);
  while (!data.empty()) {
    OVERLAPPED at = At(offset);
    DWORD put = 0;
    const auto want = static_cast<DWORD>(std::min<size_t>(data.size(), 1U << 30));
    if (!::WriteFile(h, data.data(), want, &put, &at)) return Fail(LastError("write", path));
    data = data.subspan(put);
    offset += put;
  }
  return {};
}

Status SyncFile(int fd, const std::string& path) {
  if (!::FlushFileBuffers(HandleOf(fd))) return Fail(LastError("sync", path));
  return {};
}

Result<bool> TryLockFile(int fd, const std::string& path) {
  // Windows' locks are mandatory for the bytes they cover; one byte far past
  // any content locks out other holders and leaves the file readable.
  OVERLAPPED at{};
  at.OffsetHigh = 0x40000000U;
  if (::LockFileEx(HandleOf(fd), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) return true;
  if (::GetLastError() == ERROR_LOCK_VIOLATION) return false;
  return Fail(LastError("lock", path));
}

Status TruncateFile(int fd, int64_t size, const std::string& path) {
  if (const errno_t e = ::_chsize_s(fd, size); e != 0) return Fail(SysError(e, "truncate", path));
  return {};
}

Status Seek(int fd, int64_t offset, const std::string& path) {
  if (::_lseeki64(fd, offset, SEEK_SET) < 0) return Fail(SysError(errno, "seek", path));
  return {};
}

Status Truncate(const std::string& path, int64_t size) {
  auto fd = OpenFile(path, O_WRONLY);
  if (!fd) return Fail(fd.error());
  if (auto s = TruncateFile(fd->Get(), size, path); !s) return s;
  return fd->Close();
}

Result<std::string> RealPath(const std::string& path) {
  HANDLE h =
      ::CreateFileW(Wide(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(LastError("realpath", path));
  std::wstring buf(MAX_PATH, L'\0');
  DWORD n = ::GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()), VOLUME_NAME_DOS);
  if (n >= buf.size()) {
    buf.resize(n + 1);
    n = ::GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()), VOLUME_NAME_DOS);
  }
  const DWORD error = ::GetLastError();
  ::CloseHandle(h);
  if (n == 0 || n >= buf.size()) return Fail(SysError(ErrnoOf(error), "realpath", path));
  buf.resize(n);
  std::wstring_view view(buf);
  if (view.starts_with(L"\\\\?\\")) view.remove_prefix(4);  // the long-path prefix callers do not expect
  return Narrow(view);
}

Result<bool> RemoveEmptyDir(const std::string& path) {
  if (::RemoveDirectoryW(Wide(path).c_str())) return true;
  const DWORD error = ::GetLastError();
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_DIR_NOT_EMPTY) return false;
  return Fail(SysError(ErrnoOf(error), "remove", path));
}

Status Remove(const std::string& path) {
  const std::wstring wide = Wide(path);
  if (::DeleteFileW(wide.c_str())) return {};
  const DWORD error = ::GetLastError();
  if (error == ERROR_ACCESS_DENIED && ::RemoveDirectoryW(wide.c_str())) return {};
  return Fail(SysError(ErrnoOf(error), "remove", path));
}

Status Rename(const std::string& from, const std::string& to) {
  // Replaces the target as rename(2) does; never copies, so another volume
  // is reported as such and the caller decides.
  // A file open elsewhere cannot be replaced, even when it was opened to
  // allow it: readers of a settings file, a virus scanner or an indexer hold
  // it for moments, so the rename is tried again for a little while.
  const std::wstring wide_from = Wide(from);
  const std::wstring wide_to = Wide(to);
  const ULONGLONG give_up = ::GetTickCount64() + kBusyFileWaitMs;
  while (!::MoveFileExW(wide_from.c_str(), wide_to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    const DWORD error = ::GetLastError();
    // Short, even pauses: the file is free only between one reader's close
    // and the next one's open.
    if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) || ::GetTickCount64() >= give_up) {
      return Fail(WindowsError(error, "rename " + from, to));
    }
    ::Sleep(1);
  }
  return {};
}

Status SetMode(const std::string& path, mode_t mode) {
  if (::_wchmod(Wide(path).c_str(), CrtMode(mode)) != 0) return Fail(SysError(errno, "chmod", path));
  return {};
}

Result<bool> RemoveFile(const std::string& path) {
  if (::DeleteFileW(Wide(path).c_str())) return true;
  const DWORD error = ::GetLastError();
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return false;
  return Fail(SysError(ErrnoOf(error), "remove", path));
}

Result<std::string> ReadLink(const std::string& path) {
  // Nothing of the engine makes links on Windows; a link someone else made
  // is followed by the calls that open it.
  return Fail(SysError(EINVAL, "readlink", path));
}

Status MakeSymlink(const std::string& target, const std::string& path) {
  if (!::CreateSymbolicLinkW(Wide(path).c_str(), Wide(target).c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    return Fail(LastError("symlink", path));
  }
  return {};
}

Result<std::string> ExecutablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  while (true) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return Fail(LastError("program path"));
    if (n < buf.size()) {
      buf.resize(n);
      return Narrow(buf);
    }
    buf.resize(buf.size() * 2);  // cut short: ask again with more room
  }
}

Result<TempFile> CreateTempFile(const std::string& dir, std::string_view prefix, std::string_view suffix) {
  for (int attempt = 0;; ++attempt) {
    std::string path = JoinPath(dir, std::string(prefix) + fs_internal::RandomLetters(6) + std::string(suffix));
    auto fd = OpenFile(path, O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd) return TempFile{std::move(*fd), std::move(path)};
    if (!fd.error().Is(ErrExist) || attempt >= 100) {
      return Fail(SysError(errno, "create temporary file", JoinPath(dir, std::string(prefix) + "XXXXXX")));
    }
  }
}

Result<std::vector<DirEntry>> ReadDir(const std::string& path) {
  WIN32_FIND_DATAW found{};
  HANDLE h =
      ::FindFirstFileExW(Wide(JoinPath(path, "*")).c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) return Fail(LastError("open", path));
  std::vector<DirEntry> out;
  do {
    const std::string name = Narrow(found.cFileName);
    if (name == "." || name == "..") continue;
    out.push_back({name, (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
  } while (::FindNextFileW(h, &found));
  const DWORD error = ::GetLastError();
  ::FindClose(h);
  if (error != ERROR_NO_MORE_FILES) return Fail(SysError(ErrnoOf(error), "readdir", path));
  return out;
}

Result<std::string> CurrentDir() {
  const DWORD n = ::GetCurrentDirectoryW(0, nullptr);
  std::wstring buf(n, L'\0');
  const DWORD got = ::GetCurrentDirectoryW(n, buf.data());
  if (got == 0 || got >= n) return Fail(LastError("getcwd"));
  buf.resize(got);
  return Narrow(buf);
}

Result<std::string> AbsolutePath(std::string_view path) {
  const std::wstring wide = Wide(path.empty() ? std::string_view(".") : path);
  const DWORD n = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (n == 0) return Fail(LastError("absolute path", path));
  std::wstring buf(n, L'\0');
  const DWORD got = ::GetFullPathNameW(wide.c_str(), n, buf.data(), nullptr);
  if (got == 0 || got >= n) return Fail(LastError("absolute path", path));
  buf.resize(got);
  return CleanPath(Narrow(buf));
}

std::string SystemTempDir() {
  std::wstring buf(MAX_PATH + 1, L'\0');
  const DWORD n = ::GetTempPathW(static_cast<DWORD>(buf.size()), buf.data());
  if (n == 0 || n > buf.size()) return "C:/Windows/Temp";
  buf.resize(n);
  return CleanPath(Narrow(buf));
}

Result<std::string> HomeDir() {
  const wchar_t* home = ::_wgetenv(L"USERPROFILE");
  if (home == nullptr || *home == L'\0') return Fail("%USERPROFILE% is not defined");
  return CleanPath(Narrow(home));
}

Result<std::string> UserConfigDir() {
  const wchar_t* appdata = ::_wgetenv(L"APPDATA");
  if (appdata == nullptr || *appdata == L'\0') return Fail("%APPDATA% is not defined");
  return CleanPath(Narrow(appdata));
}

namespace fs_internal {

// The system's copy works on paths, not on open files; the buffered copy
// serves instead.
Result<bool> FastCopy(int /*in*/, int /*out*/, const std::string& /*from*/, const std::string& /*to*/,
                      const CopyOptions& /*options*/) {
  return false;
}

Status MakeDir(const std::string& path, mode_t /*mode*/) {
  if (!::CreateDirectoryW(Wide(path).c_str(), nullptr)) return Fail(LastError("mkdir", path));
  return {};
}

// NTFS journals its folders itself; a folder handle cannot be flushed.
void SyncDir(const std::string& /*path*/) {}

uint64_t ProcessId() { return ::GetCurrentProcessId(); }

int CloseFd(int fd) { return ::_close(fd); }

}  // namespace fs_internal

}  // namespace orv
