/*
 * Converts instants to and from calendar dates, and formats and parses them as text. A Timestamp
 * holds UTC seconds, nanoseconds and a display offset; the formatters add the offset before
 * calling ToCivil, and ParseRFC3339 subtracts it after DaysFromCivil. FromUnix is where the
 * nanoseconds are normalised, so the other methods build their results through it.
 */
#include "base/time.h"

#include <fmt/format.h>

#include <ctime>

namespace orv {
namespace {

constexpr int64_t kSecondsPerDay = 86400;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // Years run from March here, which puts the leap day last; January and February belong to the
  // year before.
  y -= m <= 2 ? 1 : 0;
  // Subtracting 399 makes the truncating division round down: year -1 falls in era -1, not 0.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Day of the March-based year: 1 March gives 0, 1 January gives (153 * 10 + 2) / 5 = 306.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
  // For the latter, 4 * 146097 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

// Rounds down where `/` rounds toward zero. Second -1 is thus day -1 with 86399 seconds left,
// 23:59:59 on 1969-12-31.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

std::string Fraction(int32_t nanos) {
  if (nanos == 0) return {};
  // Nine digits keep the leading zeros: 5000000 becomes "005000000", then ".005".
  std::string f = fmt::format("{:09d}", nanos);
  while (!f.empty() && f.back() == '0') f.pop_back();
  return "." + f;
}

}  // namespace

// The inverse of DaysFromCivil. The zone offset must already be in `local_seconds`.
CivilTime ToCivil(int64_t local_seconds) {
  int64_t days = FloorDiv(local_seconds, kSecondsPerDay);
  int64_t rem = local_seconds - days * kSecondsPerDay;
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t doe = days - era * 146097;
  // Removes the leap days so that dividing by 365 is exact. On the last day of an era, (146096 -
  // 100 + 4 - 1) / 365 gives 399; without the last term it would give 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  return CivilTime{
      y, m, d, static_cast<int>(rem / 3600), static_cast<int>(rem % 3600 / 60), static_cast<int>(rem % 60)};
}

Timestamp Timestamp::FromUnix(int64_t seconds, int32_t nanos, int32_t offset_seconds) {
  Timestamp t;
  // Brings nanos into 0 to 999999999, which the comparisons rely on. With -1500000000, seconds
  // drop by 1, -500000000 is left, and the borrow below makes it 500000000 with seconds down by 2.
  seconds += nanos / 1000000000;
  nanos %= 1000000000;
  if (nanos < 0) {
    nanos += 1000000000;
    seconds -= 1;
  }
  t.sec_ = seconds;
  t.nsec_ = nanos;
  t.offset_ = offset_seconds;
  return t;
}

Timestamp Timestamp::FromSystem(std::chrono::system_clock::time_point tp, bool local) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(tp.time_since_epoch()).count();
  const int64_t sec = FloorDiv(ns, 1000000000);
  const auto nanos = static_cast<int32_t>(ns - sec * 1000000000);
  return FromUnix(sec, nanos, local ? LocalOffsetAt(sec) : 0);
}

// The instant stays the same; only the offset it is shown in changes.
Timestamp Timestamp::InLocal() const { return FromUnix(sec_, nsec_, LocalOffsetAt(sec_)); }

Timestamp Timestamp::Add(Duration d) const {
  const int64_t ns = d.count();
  const int64_t s = FloorDiv(ns, 1000000000);
  // The sum of both nanosecond parts is at most 1999999998, which fits int32_t; FromUnix carries
  // the extra second.
  return FromUnix(sec_ + s, static_cast<int32_t>(nsec_ + (ns - s * 1000000000)), offset_);
}

Duration Timestamp::Sub(const Timestamp& earlier) const {
  // The difference has to fit 64-bit nanoseconds, so the two instants may lie about 292 years
  // apart at most.
  return Duration((sec_ - earlier.sec_) * 1000000000 + (nsec_ - earlier.nsec_));
}

std::string Timestamp::FormatRFC3339() const {
  const CivilTime c = ToCivil(sec_ + offset_);
  std::string out = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}{}", c.year, c.month, c.day, c.hour, c.minute,
                                c.second, Fraction(nsec_));
  if (offset_ == 0) return out + "Z";
  // Formats the size and the sign apart: -19800 gives "-05:30".
  const int32_t a = offset_ < 0 ? -offset_ : offset_;
  return out + fmt::format("{}{:02d}:{:02d}", offset_ < 0 ? '-' : '+', a / 3600, a % 3600 / 60);
}

std::string Timestamp::FormatText() const {
  const CivilTime c = ToCivil(sec_ + offset_);
  const int32_t a = offset_ < 0 ? -offset_ : offset_;
  const std::string zone = fmt::format("{}{:02d}{:02d}", offset_ < 0 ? '-' : '+', a / 3600, a % 3600 / 60);
  // A zero offset ends in "+0000 UTC"; any other repeats the number, as in "+0200 +0200".
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}{} {} {}", c.year, c.month, c.day, c.hour, c.minute,
                     c.second, Fraction(nsec_), zone, offset_ == 0 ? std::string("UTC") : zone);
}

std::string Timestamp::FormatLogPrefix() const {
  // Uses the local zone in place of the stored offset.
  const Timestamp l = InLocal();
  const CivilTime c = ToCivil(l.sec_ + l.offset_);
  return fmt::format("{:04d}/{:02d}/{:02d} {:02d}:{:02d}:{:02d}", c.year, c.month, c.day, c.hour, c.minute, c.second);
}

std::string Timestamp::FormatCompact() const {
  const Timestamp l = InLocal();
  const CivilTime c = ToCivil(l.sec_ + l.offset_);
  return fmt::format("{:04d}{:02d}{:02d}{:02d}{:02d}{:02d}", c.year, c.month, c.day, c.hour, c.minute, c.second);
}

Result<Timestamp> Timestamp::ParseRFC3339(std::string_view s) {
  auto bad = [&]() { return Fail(fmt::format("parsing time \"{}\": not an RFC 3339 date-time", s)); };
  auto digits = [&](size_t pos, size_t n, int64_t& out) {
    if (pos + n > s.size()) return false;
    out = 0;
    for (size_t i = pos; i < pos + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      out = out * 10 + (s[i] - '0');
    }
    return true;
  };
  int64_t y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
  // The length test must come before the direct reads of s[4] to s[16]. The shortest valid text
  // has 20 characters: 19 for date and time, then "Z".
  if (!digits(0, 4, y) || s.size() < 20 || s[4] != '-' || !digits(5, 2, mo) || s[7] != '-' || !digits(8, 2, d) ||
      (s[10] != 'T' && s[10] != 't') || !digits(11, 2, h) || s[13] != ':' || !digits(14, 2, mi) || s[16] != ':' ||
      !digits(17, 2, se)) {
    return bad();
  }
  // Second 60 admits a leap second; 23:59:60 becomes the same instant as the following midnight.
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 60) return bad();
  size_t pos = 19;
  int64_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t n = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Digits past the ninth are checked but dropped, so the fraction is cut, not rounded.
      if (n < 9) nanos = nanos * 10 + (s[pos] - '0');
      ++n;
      ++pos;
    }
    if (n == 0) return bad();
    // Scales a short fraction to nanoseconds: ".5" reads as 5 and becomes 500000000.
    for (size_t i = n; i < 9; ++i) nanos *= 10;
  }
  int32_t offset = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int64_t oh = 0, om = 0;
    if (!digits(pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(pos + 4, 2, om)) return bad();
    if (oh > 23 || om > 59) return bad();
    offset = static_cast<int32_t>((oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1));
    pos += 6;
  } else {
    return bad();
  }
  // Anything after the zone makes the text invalid.
  if (pos != s.size()) return bad();
  const int64_t local =
      DaysFromCivil(y, static_cast<int>(mo), static_cast<int>(d)) * kSecondsPerDay + h * 3600 + mi * 60 + se;
  // Offsets count east of UTC, so 12:00:00+02:00 is stored as 10:00:00 UTC.
  return FromUnix(local - offset, static_cast<int32_t>(nanos), offset);
}

}  // namespace orv
