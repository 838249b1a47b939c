// Locking and hand-off primitives: a mutex, a reader/writer mutex and a
// condition variable that clang's thread-safety analysis can follow, an
// unbuffered channel and a wait group.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stop_token>

// The analysis is clang's; other compilers see plain code.
#if defined(__clang__)
#define ORV_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ORV_THREAD_ANNOTATION(x)
#endif

#define ORV_CAPABILITY(name) ORV_THREAD_ANNOTATION(capability(name))
#define ORV_SCOPED_CAPABILITY ORV_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(mu) ORV_THREAD_ANNOTATION(guarded_by(mu))
#define PT_GUARDED_BY(mu) ORV_THREAD_ANNOTATION(pt_guarded_by(mu))
#define ACQUIRED_BEFORE(...) ORV_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define REQUIRES(...) ORV_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) ORV_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define EXCLUDES(...) ORV_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) ORV_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) ORV_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) ORV_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) ORV_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define RETURN_CAPABILITY(x) ORV_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS ORV_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace orv {

// A std::mutex the analysis knows as a capability. The lower-case names make
// it a standard Lockable, which is what CondVar waits on; code takes it
// through MutexLock so that the analysis sees the scope.
class ORV_CAPABILITY("mutex") Mutex {
 public:
  void lock() ACQUIRE() { mu_.lock(); }
  void unlock() RELEASE() { mu_.unlock(); }

 private:
  std::mutex mu_;
};

// Holds a Mutex for its scope. Unlock() lets go early (before a call that
// must not run under the lock); Lock() takes it back.
class ORV_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  ~MutexLock() RELEASE() {
    if (held_) mu_.unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void Unlock() RELEASE() {
    mu_.unlock();
    held_ = false;
  }
  void Lock() ACQUIRE() {
    mu_.lock();
    held_ = true;
  }

 private:
  Mutex& mu_;
  bool held_ = true;
};

// A std::shared_mutex as a capability: writers exclusive, readers shared.
class ORV_CAPABILITY("mutex") SharedMutex {
 public:
  void lock() ACQUIRE() { mu_.lock(); }
  void unlock() RELEASE() { mu_.unlock(); }
  void lock_shared() ACQUIRE_SHARED() { mu_.lock_shared(); }
  void unlock_shared() RELEASE_SHARED() { mu_.unlock_shared(); }

 private:
  std::shared_mutex mu_;
};

class ORV_SCOPED_CAPABILITY WriterLock {
 public:
  explicit WriterLock(SharedMutex& mu) ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  ~WriterLock() RELEASE() { mu_.unlock(); }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

 private:
  SharedMutex& mu_;
};

class ORV_SCOPED_CAPABILITY ReaderLock {
 public:
  explicit ReaderLock(SharedMutex& mu) ACQUIRE_SHARED(mu) : mu_(mu) { mu_.lock_shared(); }
  ~ReaderLock() RELEASE() {
    if (held_) mu_.unlock_shared();
  }
  ReaderLock(const ReaderLock&) = delete;
  ReaderLock& operator=(const ReaderLock&) = delete;

  // For a call that must not hold the lock; Lock takes it back.
  void Unlock() RELEASE() {
    mu_.unlock_shared();
    held_ = false;
  }
  void Lock() ACQUIRE_SHARED() {
    mu_.lock_shared();
    held_ = true;
  }

 private:
  SharedMutex& mu_;
  bool held_ = true;
};

// A condition variable over a Mutex. Every wait requires the mutex held, so
// the analysis checks the caller; a predicate that reads guarded members says
// so itself (`[&]() REQUIRES(mu_) { ... }`) and is checked on its own. The
// waits themselves let go of the mutex and take it back inside the standard
// library, out of the analysis' sight, hence the exemption on their bodies.
class CondVar {
 public:
  void Wait(Mutex& mu) REQUIRES(mu) NO_THREAD_SAFETY_ANALYSIS { cv_.wait(mu); }

  template <class Pred>
  void Wait(Mutex& mu, Pred pred) REQUIRES(mu) NO_THREAD_SAFETY_ANALYSIS {
    cv_.wait(mu, std::move(pred));
  }

  // False when `stop` was requested before `pred` held.
  template <class Pred>
  bool Wait(Mutex& mu, std::stop_token stop, Pred pred) REQUIRES(mu) NO_THREAD_SAFETY_ANALYSIS {
    return cv_.wait(mu, std::move(stop), std::move(pred));
  }

  // False when `timeout` passed before `pred` held.
  template <class Rep, class Period, class Pred>
  bool WaitFor(Mutex& mu, std::chrono::duration<Rep, Period> timeout, Pred pred)
      REQUIRES(mu) NO_THREAD_SAFETY_ANALYSIS {
    return cv_.wait_for(mu, timeout, std::move(pred));
  }

  // False when `timeout` passed or `stop` was requested before `pred` held.
  template <class Rep, class Period, class Pred>
  bool WaitFor(Mutex& mu, std::stop_token stop, std::chrono::duration<Rep, Period> timeout, Pred pred)
      REQUIRES(mu) NO_THREAD_SAFETY_ANALYSIS {
    return cv_.wait_for(mu, std::move(stop), timeout, std::move(pred));
  }

  void NotifyOne() { cv_.notify_one(); }
  void NotifyAll() { cv_.notify_all(); }

 private:
  std::condition_variable_any cv_;
};

// A channel without buffer. Offer() delivers only to a receiver that is waiting
// at that moment and never blocks; Send() waits for a receiver. After Close(),
// receivers drain what was already handed over and then see the end.
template <class T>
class Channel {
 public:
  // True when a waiting receiver took the value.
  bool Offer(T value) EXCLUDES(mu_) {
    MutexLock lock(mu_);
    if (closed_ || waiting_ <= handed_.size()) return false;
    handed_.push_back(std::move(value));
    cv_.NotifyAll();
    return true;
  }

  // Waits until a receiver takes the value; false if the channel closed first.
  bool Send(T value) EXCLUDES(mu_) {
    MutexLock lock(mu_);
    cv_.Wait(mu_, [&]() REQUIRES(mu_) { return closed_ || waiting_ > handed_.size(); });
    if (closed_) return false;
    handed_.push_back(std::move(value));
    cv_.NotifyAll();
    return true;
  }

  // Like Send, but gives up after `timeout`; false when the value was not taken.
  template <class Rep, class Period>
  bool SendFor(T value, std::chrono::duration<Rep, Period> timeout) EXCLUDES(mu_) {
    MutexLock lock(mu_);
    if (!cv_.WaitFor(mu_, timeout, [&]() REQUIRES(mu_) { return closed_ || waiting_ > handed_.size(); })) return false;
    if (closed_) return false;
    handed_.push_back(std::move(value));
    cv_.NotifyAll();
    return true;
  }

  // The next value, or nothing once the channel is closed and drained.
  std::optional<T> Receive() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    ++waiting_;
    cv_.NotifyAll();
    cv_.Wait(mu_, [&]() REQUIRES(mu_) { return !handed_.empty() || closed_; });
    --waiting_;
    if (handed_.empty()) return std::nullopt;
    T v = std::move(handed_.front());
    handed_.pop_front();
    return v;
  }

  void Close() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    closed_ = true;
    cv_.NotifyAll();
  }

  bool Closed() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    return closed_;
  }

 private:
  Mutex mu_;
  CondVar cv_;
  size_t waiting_ GUARDED_BY(mu_) = 0;
  std::deque<T> handed_ GUARDED_BY(mu_);
  bool closed_ GUARDED_BY(mu_) = false;
};

// Counts outstanding work; Wait() returns once the count is back at zero.
class WaitGroup {
 public:
  void Add(int64_t n = 1) EXCLUDES(mu_) {
    MutexLock lock(mu_);
    count_ += n;
    if (count_ <= 0) cv_.NotifyAll();
  }
  void Done() EXCLUDES(mu_) { Add(-1); }
  void Wait() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    cv_.Wait(mu_, [&]() REQUIRES(mu_) { return count_ <= 0; });
  }
  // Waits like Wait() but gives up when `stop` is requested; true if the count reached zero.
  bool Wait(std::stop_token stop) EXCLUDES(mu_) {
    MutexLock lock(mu_);
    return cv_.Wait(mu_, std::move(stop), [&]() REQUIRES(mu_) { return count_ <= 0; });
  }
  int64_t Count() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    return count_;
  }

 private:
  Mutex mu_;
  CondVar cv_;
  int64_t count_ GUARDED_BY(mu_) = 0;
};

}  // namespace orv
