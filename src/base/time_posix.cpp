// The local time zone's offset, from the C library's zone data.
#include <ctime>

#include "base/time.h"

namespace orv {

int32_t Timestamp::LocalOffsetAt(int64_t unix_seconds) {
  const std::time_t tt = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  if (localtime_r(&tt, &tm) == nullptr) return 0;
  return static_cast<int32_t>(tm.tm_gmtoff);
}

}  // namespace orv
