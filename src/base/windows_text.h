// What every caller of the Windows API needs from base: text in the system's
// UTF-16 and back, the system's error codes as the launcher's errors, so
// that callers test kinds (ErrNotExist, ErrPermission, a cancelled prompt)
// the same way on both systems, and an owner for kernel handles. Windows
// only.
#pragma once

#ifdef _WIN32

#include <string>
#include <string_view>

#include "base/error.h"

namespace orv {

// UTF-8 to UTF-16; invalid sequences become U+FFFD.
std::wstring Utf8ToWide(std::string_view utf8);
// UTF-16 to UTF-8, unpaired surrogates as U+FFFD.
std::string WideToUtf8(std::wstring_view wide);
// A path in Windows' own spelling, "\\" between names, for the programs
// that read paths themselves (cmd.exe, batch files) rather than through the
// API, which takes either separator.
std::string BackslashPath(std::string path);
// The errno value closest to a Windows error code.
int ErrnoOfWindowsError(unsigned long error);
// "op path: <text>" for a Windows error code, with the payload and the
// kinds of the matching errno value.
Error WindowsError(unsigned long error, std::string_view op, std::string_view path = {});
// The same for the calling thread's last error.
Error LastWindowsError(std::string_view op, std::string_view path = {});

// Owns a kernel handle (a HANDLE; null and INVALID_HANDLE_VALUE are none)
// and closes it on every path.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(void* h);
  UniqueHandle(UniqueHandle&& o) noexcept : h_(o.Release()) {}
  UniqueHandle& operator=(UniqueHandle&& o) noexcept;
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { Reset(); }
  [[nodiscard]] void* Get() const { return h_; }
  [[nodiscard]] bool Valid() const { return h_ != nullptr; }
  void* Release();
  void Reset();

 private:
  void* h_ = nullptr;
};

}  // namespace orv

#endif
