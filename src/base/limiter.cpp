/*
 * Each call books its tokens under the mutex and then sleeps outside it, so concurrent callers
 * wait behind the debt already booked.
 */
#include "base/limiter.h"

#include <algorithm>
#include <cmath>

namespace orv {

Limiter::Limiter(double rate, int64_t burst, Clock& clock)
    : rate_(rate), burst_(burst), clock_(clock), tokens_(static_cast<double>(burst)), last_(clock.Now()) {}

Status Limiter::WaitN(int64_t n, std::stop_token stop) {
  if (std::isinf(rate_) || n <= 0) return {};
  Duration wait{};
  {
    std::lock_guard lock(mu_);
    const Timestamp now = clock_.Now();
    const double elapsed = std::chrono::duration<double>(now.Sub(last_)).count();
    if (elapsed > 0) {
      tokens_ = std::min(static_cast<double>(burst_), tokens_ + elapsed * rate_);
      last_ = now;
    }
    // The balance may go below zero, and the debt sets the delay: at rate 10 with 5 tokens left,
    // taking 25 leaves -20 and waits 2 seconds.
    tokens_ -= static_cast<double>(n);
    if (tokens_ < 0) {
      if (rate_ <= 0) return Fail("rate: limit of zero never grants tokens");
      wait = std::chrono::duration_cast<Duration>(std::chrono::duration<double>(-tokens_ / rate_));
    }
  }
  if (wait > Duration::zero() && !clock_.Sleep(wait, stop)) return Fail("rate: wait cancelled");
  return {};
}

}  // namespace orv
