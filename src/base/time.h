// A point in time with nanosecond precision and the zone offset it is shown in.
//
// The zero value is the first instant of year 1 in UTC, which is also how an
// unset time travels on the wire. Times before 1970 and far after 2262 must be
// representable, so the instant is kept as seconds plus nanoseconds rather than
// a single 64-bit nanosecond count.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace orv {

using Duration = std::chrono::nanoseconds;

class Timestamp {
 public:
  static constexpr int64_t kZeroUnixSeconds = -62135596800;  // 0001-01-01T00:00:00Z

  constexpr Timestamp() = default;
  static Timestamp FromUnix(int64_t seconds, int32_t nanos = 0, int32_t offset_seconds = 0);
  static Timestamp FromSystem(std::chrono::system_clock::time_point tp, bool local = true);
  // Offset of the local zone at this instant, in seconds east of UTC.
  static int32_t LocalOffsetAt(int64_t unix_seconds);

  [[nodiscard]] bool IsZero() const { return sec_ == kZeroUnixSeconds && nsec_ == 0; }
  [[nodiscard]] int64_t UnixSeconds() const { return sec_; }
  [[nodiscard]] int32_t Nanos() const { return nsec_; }
  [[nodiscard]] int32_t OffsetSeconds() const { return offset_; }
  [[nodiscard]] Timestamp InLocal() const;
  [[nodiscard]] Timestamp InUTC() const { return FromUnix(sec_, nsec_, 0); }

  [[nodiscard]] Timestamp Add(Duration d) const;
  [[nodiscard]] Duration Sub(const Timestamp& earlier) const;

  // 2006-01-02T15:04:05.999999999Z07:00: fraction only when not zero, trailing
  // zeros dropped, "Z" for a zero offset.
  [[nodiscard]] std::string FormatRFC3339() const;
  // 2006-01-02 15:04:05.999999999 -0700 UTC: the natural text form of a time.
  [[nodiscard]] std::string FormatText() const;
  // Local time as "YYYY/MM/DD HH:MM:SS" (the logger's prefix without its space).
  [[nodiscard]] std::string FormatLogPrefix() const;
  // Local time as YYYYMMDDHHMMSS.
  [[nodiscard]] std::string FormatCompact() const;

  static Result<Timestamp> ParseRFC3339(std::string_view text);

  friend bool operator==(const Timestamp& a, const Timestamp& b) { return a.sec_ == b.sec_ && a.nsec_ == b.nsec_; }
  friend auto operator<=>(const Timestamp& a, const Timestamp& b) {
    if (a.sec_ != b.sec_) return a.sec_ <=> b.sec_;
    return a.nsec_ <=> b.nsec_;
  }

 private:
  int64_t sec_ = kZeroUnixSeconds;
  int32_t nsec_ = 0;
  int32_t offset_ = 0;
};

struct CivilTime {
  int64_t year;
  int month, day, hour, minute, second;
};
CivilTime ToCivil(int64_t local_seconds);

}  // namespace orv
