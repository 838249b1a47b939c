#include <sys/statvfs.h>

#include <cerrno>

#include "platform/system/disk.h"

namespace orv {

Result<uint64_t> GetFreeSpace(const std::string& path) {
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return Fail(SysError(errno, "statvfs", path));
  // f_bavail counts blocks of f_frsize bytes: 1000 of 4096 give 4096000. Widening first keeps the
  // product 64-bit.
  return static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_frsize);
}

}  // namespace orv
