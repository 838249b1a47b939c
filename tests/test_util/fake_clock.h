// The clock of tests: time that moves only when the test says so.
#pragma once

#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <vector>

#include "base/clock.h"

namespace orv {

// A clock that only moves when told to. Sleepers wake when Advance() reaches
// their deadline; with auto-advance on, each sleep of at least `min_sleep`
// moves time forward by its own length at once (for code whose waits a test
// wants to skip but count), while shorter sleeps still wait for Advance().
class FakeClock final : public Clock {
 public:
  explicit FakeClock(Timestamp start = Timestamp::FromUnix(1'700'000'000));
  Timestamp Now() override;
  bool Sleep(Duration d, std::stop_token stop = {}) override;

  void Advance(Duration d);
  void SetAutoAdvance(bool on, Duration min_sleep = Duration::zero());
  // Blocks until at least n threads sleep on this clock.
  void WaitForSleepers(size_t n);
  size_t Sleepers();
  // Blocks until Sleep has been called at least n times in all (the calls
  // that returned included): lets a test know a loop went around again.
  void WaitForSleepCalls(size_t n);
  // Every sleep requested so far, in order.
  std::vector<Duration> SleepLog();

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  Timestamp now_;
  size_t sleepers_ = 0;
  bool auto_advance_ = false;
  Duration auto_min_{};
  std::vector<Duration> log_;
};

}  // namespace orv
