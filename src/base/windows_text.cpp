/*
 * Carries text, paths, error codes and handles across the border between base and the Windows API.
 * Both converters call the system twice, first for the length and then for the text itself. A
 * Windows error code passes through ErrnoOfWindowsError into SysError, so the resulting error is
 * built from an errno value.
 */
#include "base/windows_text.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>

namespace orv {

std::wstring Utf8ToWide(std::string_view utf8) {
  // The API reports a source length of zero as an error, so empty text never reaches it.
  if (utf8.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  // The length was passed explicitly, so n counts no terminating null and the string is exactly as
  // long as its text.
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string WideToUtf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int n =
      ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::string BackslashPath(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

int ErrnoOfWindowsError(unsigned long error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_PRIVILEGE_NOT_HELD:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
      return EINVAL;
    case ERROR_CANCELLED:
      return ECANCELED;
    case ERROR_HANDLE_EOF:
      return 0;
    // Any code without a closer match counts as a general input/output error.
    default:
      return EIO;
  }
}

Error WindowsError(unsigned long error, std::string_view op, std::string_view path) {
  return SysError(ErrnoOfWindowsError(error), op, path);
}

// Call this right after the failing call: another API call in between may replace the thread's
// last error.
Error LastWindowsError(std::string_view op, std::string_view path) { return WindowsError(::GetLastError(), op, path); }

// Some calls report failure as null, others as INVALID_HANDLE_VALUE; storing both as null lets
// Valid and Reset test one value.
UniqueHandle::UniqueHandle(void* h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}

UniqueHandle& UniqueHandle::operator=(UniqueHandle&& o) noexcept {
  // Without this test a self-move would close the handle it is meant to keep.
  if (this != &o) {
    Reset();
    h_ = o.Release();
  }
  return *this;
}

void* UniqueHandle::Release() {
  void* h = h_;
  h_ = nullptr;
  return h;
}

void UniqueHandle::Reset() {
  if (h_ != nullptr) ::CloseHandle(h_);
  h_ = nullptr;
}

}  // namespace orv
