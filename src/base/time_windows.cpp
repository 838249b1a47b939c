// The local time zone's offset, from the system's zone settings: the local
// clock time read back as if it were UTC, less the instant itself.
#include <ctime>

#include "base/time.h"

namespace orv {

int32_t Timestamp::LocalOffsetAt(int64_t unix_seconds) {
  const std::time_t tt = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  if (::localtime_s(&tm, &tt) != 0) return 0;
  const std::time_t as_utc = ::_mkgmtime(&tm);
  if (as_utc == static_cast<std::time_t>(-1)) return 0;
  return static_cast<int32_t>(as_utc - tt);
}

}  // namespace orv
