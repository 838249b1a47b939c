#include "base/limiter.h"

#include <algorithm>
#include <cmath>

namespace orv {

Limiter::Limiter(double rate, int64_t burst, Clock& clock)
    : clock_(clock), rate_(rate), burst_(burst), tokens_(static_cast<double>(burst)), last_(clock.Now()) {}

void Limiter::refillLocked(Timestamp now) {
  const double elapsed = std::chrono::duration<double>(now.Sub(last_)).count();
  if (elapsed > 0) {
    tokens_ = std::min(static_cast<double>(burst_), tokens_ + elapsed * rate_);
    last_ = now;
  }
}

Status Limiter::WaitN(int64_t n, std::stop_token stop) {
  if (n <= 0) return {};
  int64_t place = 0;
  {
    MutexLock lock(mu_);
    if (std::isinf(rate_)) return {};
    if (rate_ <= 0) return Fail("rate: limit of zero never grants tokens");
    refillLocked(clock_.Now());
    tokens_ -= static_cast<double>(n);
    asked_ += n;
    place = asked_;
  }
  // Waits in short steps rather than all at once, so that a change of the
  // limit reaches those already waiting.
  for (;;) {
    Duration wait{};
    {
      MutexLock lock(mu_);
      if (std::isinf(rate_)) return {};
      refillLocked(clock_.Now());
      const double owed = static_cast<double>(place - asked_) - tokens_;
      if (owed <= 0) return {};
      if (rate_ <= 0) return Fail("rate: limit of zero never grants tokens");
      wait = std::min<Duration>(kRecheck,
                                std::chrono::duration_cast<Duration>(std::chrono::duration<double>(owed / rate_)));
      if (wait <= Duration::zero()) return {};
    }
    if (!clock_.Sleep(wait, stop)) return Fail("rate: wait cancelled");
  }
}

void Limiter::SetLimit(double rate, int64_t burst) {
  MutexLock lock(mu_);
  if (std::isinf(rate_)) {
    // Nobody owes anything under no limit: the new limit starts full.
    tokens_ = static_cast<double>(burst);
    last_ = clock_.Now();
  } else {
    refillLocked(clock_.Now());
  }
  rate_ = rate;
  burst_ = burst;
  if (std::isinf(rate)) {
    // Every waiter may go: the bucket counts as filled up to the last request.
    tokens_ = 0;
    return;
  }
  tokens_ = std::min(tokens_, static_cast<double>(burst));
}

double Limiter::Rate() const {
  MutexLock lock(mu_);
  return rate_;
}

int64_t Limiter::Burst() const {
  MutexLock lock(mu_);
  return burst_;
}

}  // namespace orv
