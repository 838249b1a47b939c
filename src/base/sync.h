// Hand-off primitives: an unbuffered channel and a wait group.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>

namespace orv {

// A channel without buffer. Offer() delivers only to a receiver that is waiting
// at that moment and never blocks; Send() waits for a receiver. After Close(),
// receivers drain what was already handed over and then see the end.
template <class T>
class Channel {
 public:
  // True when a waiting receiver took the value.
  bool Offer(T value) {
    std::lock_guard lock(mu_);
    if (closed_ || waiting_ <= handed_.size()) return false;
    handed_.push_back(std::move(value));
    cv_.notify_all();
    return true;
  }

  // Waits until a receiver takes the value; false if the channel closed first.
  bool Send(T value) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return closed_ || waiting_ > handed_.size(); });
    if (closed_) return false;
    handed_.push_back(std::move(value));
    cv_.notify_all();
    return true;
  }

  // Like Send, but gives up after `timeout`; false when the value was not taken.
  template <class Rep, class Period>
  bool SendFor(T value, std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, timeout, [&] { return closed_ || waiting_ > handed_.size(); })) return false;
    if (closed_) return false;
    handed_.push_back(std::move(value));
    cv_.notify_all();
    return true;
  }

  // The next value, or nothing once the channel is closed and drained.
  std::optional<T> Receive() {
    std::unique_lock lock(mu_);
    ++waiting_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return !handed_.empty() || closed_; });
    --waiting_;
    if (handed_.empty()) return std::nullopt;
    T v = std::move(handed_.front());
    handed_.pop_front();
    return v;
  }

  void Close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }

  bool Closed() {
    std::lock_guard lock(mu_);
    return closed_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  size_t waiting_ = 0;
  std::deque<T> handed_;
  bool closed_ = false;
};

// Counts outstanding work; Wait() returns once the count is back at zero.
class WaitGroup {
 public:
  void Add(int64_t n = 1) {
    std::lock_guard lock(mu_);
    count_ += n;
    if (count_ <= 0) cv_.notify_all();
  }
  void Done() { Add(-1); }
  void Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return count_ <= 0; });
  }
  // Waits like Wait() but gives up when `stop` is requested; true if the count reached zero.
  bool Wait(std::stop_token stop) {
    std::unique_lock lock(mu_);
    return cv_.wait(lock, stop, [&] { return count_ <= 0; });
  }
  int64_t Count() {
    std::lock_guard lock(mu_);
    return count_;
  }

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  int64_t count_ = 0;
};

}  // namespace orv
