// A token-bucket rate limiter shared by concurrent readers.
#pragma once

#include <cstdint>
#include <limits>
#include <stop_token>

#include "base/clock.h"
#include "base/error.h"
#include "base/sync.h"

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
  Status WaitN(int64_t n, std::stop_token stop = {}) EXCLUDES(mu_);

  // Changes the limit for every caller, those already waiting included: from
  // now on what they still owe is paid at the new rate (at once under kInf),
  // noticed within kRecheck. Tokens saved up are kept, up to the new burst.
  void SetLimit(double rate, int64_t burst) EXCLUDES(mu_);

  [[nodiscard]] double Rate() const EXCLUDES(mu_);
  [[nodiscard]] int64_t Burst() const EXCLUDES(mu_);

  // How long a waiter sleeps at most before it looks at the limit again.
  static constexpr Duration kRecheck = std::chrono::milliseconds(100);

 private:
  void refillLocked(Timestamp now) REQUIRES(mu_);

  Clock& clock_;
  mutable Mutex mu_;
  double rate_ GUARDED_BY(mu_);
  int64_t burst_ GUARDED_BY(mu_);
  // Tokens in the bucket (negative: owed by waiters) as of last_.
  double tokens_ GUARDED_BY(mu_);
  Timestamp last_ GUARDED_BY(mu_);
  // Every token ever asked for; a waiter's place in the line is this sum
  // right after its own request, and it may go once the bucket has been
  // filled up to there.
  int64_t asked_ GUARDED_BY(mu_) = 0;
};

}  // namespace orv
