#include "base/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "base/clock.h"
#include "base/limiter.h"
#include "test_util/fake_clock.h"

namespace orv {
namespace {

using namespace std::chrono_literals;

TEST(ChannelTest, OfferDeliversOnlyToAWaitingReceiver) {
  Channel<int> ch;
  EXPECT_FALSE(ch.Offer(1)) << "nobody waits: the value is dropped";
  std::optional<int> got;
  std::jthread receiver([&] { got = ch.Receive(); });
  while (!ch.Offer(2)) std::this_thread::yield();
  receiver.join();
  EXPECT_EQ(got, 2);
}

TEST(ChannelTest, CloseEndsReceiversAndRefusesSends) {
  Channel<int> ch;
  std::optional<int> got = 5;
  std::jthread receiver([&] { got = ch.Receive(); });
  ch.Close();
  receiver.join();
  EXPECT_EQ(got, std::nullopt);
  EXPECT_FALSE(ch.Offer(1));
  EXPECT_FALSE(ch.Send(1));
}

TEST(ChannelTest, SendWaitsForEveryValueToBeTaken) {
  Channel<int> ch;
  std::vector<int> seen;
  std::jthread receiver([&] {
    while (auto v = ch.Receive()) seen.push_back(*v);
  });
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(ch.Send(i));
  ch.Close();
  receiver.join();
  ASSERT_EQ(seen.size(), 100U);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[static_cast<size_t>(i)], i);
}

TEST(WaitGroupTest, WaitReturnsWhenAllAreDone) {
  WaitGroup wg;
  std::atomic<int> done{0};
  wg.Add(3);
  std::vector<std::jthread> workers;
  for (int i = 0; i < 3; ++i)
    workers.emplace_back([&] {
      done++;
      wg.Done();
    });
  wg.Wait();
  EXPECT_EQ(done.load(), 3);
  std::stop_source stop;
  wg.Add(1);
  stop.request_stop();
  EXPECT_FALSE(wg.Wait(stop.get_token()));
}

// A scope that let go early must not unlock again at its end (ThreadSanitizer
// reports the double unlock), and one that took the lock back must release it.
TEST(MutexLockTest, EarlyUnlockLetsOthersInAndTheScopeEndsRight) {
  Mutex mu;
  {
    MutexLock lock(mu);
    lock.Unlock();
    std::jthread([&] { MutexLock other(mu); }).join();
    lock.Lock();
  }
  std::jthread([&] { MutexLock after_relock(mu); }).join();
  {
    MutexLock lock(mu);
    lock.Unlock();
  }
  std::jthread([&] { MutexLock after_unlock(mu); }).join();
}

// The same for a reader: a writer gets in while it has let go, and after its
// scope whether or not it took the lock back.
TEST(ReaderLockTest, EarlyUnlockLetsWritersInAndTheScopeEndsRight) {
  SharedMutex mu;
  {
    ReaderLock lock(mu);
    std::jthread([&] { ReaderLock other_reader(mu); }).join();
    lock.Unlock();
    std::jthread([&] { WriterLock writer(mu); }).join();
    lock.Lock();
  }
  std::jthread([&] { WriterLock after_relock(mu); }).join();
  {
    ReaderLock lock(mu);
    lock.Unlock();
  }
  std::jthread([&] { WriterLock after_unlock(mu); }).join();
}

TEST(CondVarTest, WaitsEndByPredicateTimeoutOrStop) {
  Mutex mu;
  CondVar cv;
  bool ready = false;
  MutexLock lock(mu);
  EXPECT_FALSE(cv.WaitFor(mu, 10ms, [&] { return ready; }));

  std::stop_source stop;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(10ms);
    stop.request_stop();
  });
  EXPECT_FALSE(cv.Wait(mu, stop.get_token(), [&] { return ready; }));

  // The waits let go of the mutex: the setter could not get in otherwise.
  std::jthread setter([&] {
    MutexLock inner(mu);
    ready = true;
    cv.NotifyAll();
  });
  EXPECT_TRUE(cv.WaitFor(mu, 10s, [&] { return ready; }));
  cv.Wait(mu, [&] { return ready; });
}

TEST(FakeClockTest, SleepersWakeWhenTimeIsAdvanced) {
  FakeClock clock;
  const Timestamp start = clock.Now();
  std::atomic<bool> woke{false};
  std::jthread sleeper([&] {
    clock.Sleep(10s);
    woke = true;
  });
  clock.WaitForSleepers(1);
  clock.Advance(9s);
  EXPECT_FALSE(woke.load());
  clock.Advance(1s);
  sleeper.join();
  EXPECT_TRUE(woke.load());
  EXPECT_EQ(clock.Now().Sub(start), 10s);

  std::stop_source stop;
  std::jthread stopped([&] { EXPECT_FALSE(clock.Sleep(1h, stop.get_token())); });
  clock.WaitForSleepers(1);
  stop.request_stop();
}

TEST(LimiterTest, RateAndBurstOnAFakeClock) {
  FakeClock clock;
  clock.SetAutoAdvance(true);
  const Timestamp start = clock.Now();
  Limiter limiter(1000.0, 500, clock);  // 1000 tokens/s, bucket of 500, starts full
  ASSERT_TRUE(limiter.WaitN(500));
  EXPECT_EQ(clock.Now(), start) << "a full bucket grants the burst at once";
  ASSERT_TRUE(limiter.WaitN(250));
  EXPECT_EQ(clock.Now().Sub(start), 250ms);
  ASSERT_TRUE(limiter.WaitN(2000));
  EXPECT_EQ(clock.Now().Sub(start), 2250ms) << "more than the burst borrows at the same rate";
  clock.Advance(10s);
  ASSERT_TRUE(limiter.WaitN(500));
  EXPECT_EQ(clock.Now().Sub(start), 12250ms) << "saving up stops at the burst";
  ASSERT_TRUE(limiter.WaitN(100));
  EXPECT_EQ(clock.Now().Sub(start), 12350ms);
}

TEST(LimiterTest, ChangedLimitsApplyFromTheChangeOn) {
  FakeClock clock;
  clock.SetAutoAdvance(true);
  const Timestamp start = clock.Now();
  Limiter limiter(1000.0, 500, clock);
  ASSERT_TRUE(limiter.WaitN(500));
  limiter.SetLimit(100.0, 100);
  ASSERT_TRUE(limiter.WaitN(100));
  EXPECT_EQ(clock.Now().Sub(start), 1s) << "the empty bucket refills at the lower rate";
  limiter.SetLimit(Limiter::kInf, 0);
  ASSERT_TRUE(limiter.WaitN(1 << 30));
  EXPECT_EQ(clock.Now().Sub(start), 1s);
  EXPECT_TRUE(std::isinf(limiter.Rate()));
  limiter.SetLimit(1000.0, 500);
  EXPECT_EQ(limiter.Rate(), 1000.0);
  EXPECT_EQ(limiter.Burst(), 500);
  ASSERT_TRUE(limiter.WaitN(500));
  EXPECT_EQ(clock.Now().Sub(start), 1s) << "a limit after none starts full";
  ASSERT_TRUE(limiter.WaitN(1000));
  EXPECT_EQ(clock.Now().Sub(start), 2s);
}

// A limit changed while callers wait reaches them within one recheck, both
// ways: lifted, they go at once; lowered, the rest of their debt takes longer.
TEST(LimiterTest, WaitersFollowAChangeOfTheLimit) {
  FakeClock clock;
  const Timestamp start = clock.Now();
  Limiter limiter(1000.0, 1000, clock);
  ASSERT_TRUE(limiter.WaitN(1000));
  std::atomic<bool> done{false};
  std::jthread waiter([&] {
    EXPECT_TRUE(limiter.WaitN(10'000));  // 10 s at the first rate
    done = true;
  });
  // One advance per sleep of the waiter: an advance made before it went back
  // to sleep would be a second one for the same sleep, and one made after it
  // returned would wait for a sleeper that never comes.
  size_t sleeps = 0;
  const auto step = [&] {
    clock.WaitForSleepCalls(++sleeps);
    clock.WaitForSleepers(1);
    clock.Advance(Limiter::kRecheck);
  };
  for (int i = 0; i < 10; ++i) step();  // a tenth paid
  limiter.SetLimit(100.0, 100);         // the other 9000 would take 90 s now
  for (int i = 0; i < 100; ++i) step();
  EXPECT_FALSE(done.load()) << "10 s after the start, at the lower rate";
  limiter.SetLimit(Limiter::kInf, 0);
  // The waiter may see no limit at once, or only after a sleep it began
  // before the change: time moves on only in a sleep not yet advanced.
  for (int i = 0; i < 5000 && !done; ++i) {
    if (clock.SleepLog().size() > sleeps && clock.Sleepers() > 0) {
      sleeps = clock.SleepLog().size();
      clock.Advance(Limiter::kRecheck);
    } else {
      std::this_thread::sleep_for(1ms);
    }
  }
  waiter.join();
  EXPECT_TRUE(done.load());
  EXPECT_LE(clock.Now().Sub(start), 11s + Limiter::kRecheck);

  std::stop_source stop;
  limiter.SetLimit(1.0, 1);
  std::jthread stopped([&] { EXPECT_FALSE(limiter.WaitN(1000, stop.get_token())); });
  clock.WaitForSleepers(1);
  stop.request_stop();
}

TEST(LimiterTest, InfiniteRateNeverWaits) {
  FakeClock clock;
  Limiter limiter(Limiter::kInf, 0, clock);
  ASSERT_TRUE(limiter.WaitN(1 << 30));
  EXPECT_TRUE(clock.SleepLog().empty());
}

}  // namespace
}  // namespace orv
