/*
 * Holds a time that moves by Advance or by sleeps that skip ahead, all under one mutex. Sleep logs
 * each request and then either jumps or waits for its deadline. One condition variable serves
 * sleepers and the threads that wait for them, so changes are announced with notify_all.
 */
#include "test_util/fake_clock.h"

namespace orv {

FakeClock::FakeClock(Timestamp start) : now_(start) {}

Timestamp FakeClock::Now() {
  std::lock_guard lock(mu_);
  return now_;
}

bool FakeClock::Sleep(Duration d, std::stop_token stop) {
  std::unique_lock lock(mu_);
  log_.push_back(d);
  if (auto_advance_ && d >= auto_min_) {
    if (d > Duration::zero()) now_ = now_.Add(d);
    cv_.notify_all();
    return !stop.stop_requested();
  }
  // The deadline is fixed on entry, so turning auto-advance on later does not release this
  // sleeper.
  const Timestamp deadline = now_.Add(d);
  ++sleepers_;
  cv_.notify_all();
  // Returns the condition's last value: false only when a stop came before the deadline was
  // reached.
  const bool done = cv_.wait(lock, stop, [&] { return now_ >= deadline; });
  --sleepers_;
  return done;
}

void FakeClock::Advance(Duration d) {
  std::lock_guard lock(mu_);
  now_ = now_.Add(d);
  cv_.notify_all();
}

void FakeClock::SetAutoAdvance(bool on, Duration min_sleep) {
  std::lock_guard lock(mu_);
  auto_advance_ = on;
  auto_min_ = min_sleep;
  cv_.notify_all();
}

void FakeClock::WaitForSleepers(size_t n) {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return sleepers_ >= n; });
}

size_t FakeClock::Sleepers() {
  std::lock_guard lock(mu_);
  return sleepers_;
}

void FakeClock::WaitForSleepCalls(size_t n) {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return log_.size() >= n; });
}

std::vector<Duration> FakeClock::SleepLog() {
  std::lock_guard lock(mu_);
  return log_;
}

}  // namespace orv
