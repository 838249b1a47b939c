#include <windows.h>
// An old compatibility macro of windows.h that names no function of ours.
#undef GetFreeSpace

#include "base/windows_text.h"
#include "platform/system/disk.h"

namespace orv {

Result<uint64_t> GetFreeSpace(const std::string& path) {
  // The bytes this caller may use (quotas respected), not the volume's free total.
  ULARGE_INTEGER available{};
  if (!::GetDiskFreeSpaceExW(Utf8ToWide(path).c_str(), &available, nullptr, nullptr)) {
    return Fail(LastWindowsError("free space of", path));
  }
  return static_cast<uint64_t>(available.QuadPart);
}

}  // namespace orv
