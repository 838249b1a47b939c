// A token-bucket rate limiter shared by concurrent readers.
#pragma once

#include <cstdint>
#include <limits>
#include <mutex>
#include <stop_token>

#include "base/clock.h"
#include "base/error.h"

namespace orv {

class Limiter {
 public:
  static constexpr double kInf = std::numeric_limits<double>::infinity();

  // `rate` tokens per second (kInf lets everything through), at most `burst`
  // tokens saved up; the bucket starts full.
  Limiter(double rate, int64_t burst, Clock& clock = RealClock());

  // Takes n tokens, waiting as long as the rate requires. A request larger than
  // the burst is granted too: it borrows against the future, so the average
  // rate still holds. Fails only when `stop` is requested while waiting.
  Status WaitN(int64_t n, std::stop_token stop = {});

  [[nodiscard]] double Rate() const { return rate_; }
  [[nodiscard]] int64_t Burst() const { return burst_; }

 private:
  const double rate_;
  const int64_t burst_;
  Clock& clock_;
  std::mutex mu_;
  double tokens_;
  Timestamp last_;
};

}  // namespace orv
