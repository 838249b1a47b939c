// Time and waiting behind one interface, so that behaviour which waits for
// seconds (back-offs, emitters, clean-ups) runs in microseconds under test
// (test_util/fake_clock.h).
#pragma once

#include <stop_token>

#include "base/time.h"

namespace orv {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual Timestamp Now() = 0;
  // Waits for `d`. Returns false when `stop` was requested before the time was up.
  virtual bool Sleep(Duration d, std::stop_token stop = {}) = 0;
};

// The system clock and real waiting.
Clock& RealClock();

}  // namespace orv
