/*
 * Runs several starts of the same id inside one process, each by calling
 * SingleInstanceLock::Acquire on a fresh temporary folder. The first becomes the owner and
 * receives later starts through its callback, whose return value accepts or refuses them. Helpers
 * from peer supply what Acquire cannot produce itself: a dead listener, a hung one and raw bytes.
 */
#include "shell/single_instance.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "shell/single_instance_peer.h"
#include "test_util/temp_dir.h"

namespace orv::shell {
namespace {

using namespace std::chrono_literals;
using namespace peer;

TEST(SingleInstance, LaterStartsAreHandedOverAndAStaleSocketIsReclaimed) {
  TempDir dir;
  // Left behind by a process that died: nobody listens there.
  ASSERT_TRUE(LeaveDeadListener(HandOverAddress("id", dir.Path())));
  // The callback may run on another thread than the test, so seen is touched only under mu.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<SecondStart> seen;
  auto first = SingleInstanceLock::Acquire("id", dir.Path(), SecondStart{{"first"}, "/", ""}, [&](SecondStart s) {
    std::lock_guard lock(mu);
    seen.push_back(std::move(s));
    cv.notify_all();
    return true;
  });
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ((*first)->GetOutcome(), SingleInstanceLock::Outcome::kFirst);
  EXPECT_EQ((*first)->Address(), HandOverAddress("id", dir.Path()));
  auto only_us = OnlyThisUserMayConnect((*first)->Address());
  ASSERT_TRUE(only_us) << only_us.error().Message();
  EXPECT_TRUE(*only_us) << "nobody else may connect";

  for (int i = 0; i < 2; ++i) {
    // The loop number goes into the arguments, so that seen[1] can be told to be the later start.
    const SecondStart start{{"launcher", "orvanta://launch/krelon", std::to_string(i)}, "/tmp", "extra"};
    auto second = SingleInstanceLock::Acquire("id", dir.Path(), start, nullptr);
    ASSERT_TRUE(second) << second.error().Message();
    EXPECT_EQ((*second)->GetOutcome(), SingleInstanceLock::Outcome::kHandedOver);
  }
  std::unique_lock lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return seen.size() == 2; }));
  EXPECT_EQ(seen[1].Args, (std::vector<std::string>{"launcher", "orvanta://launch/krelon", "1"}));
  EXPECT_EQ(seen[1].WorkingDirectory, "/tmp");
  EXPECT_EQ(seen[1].AdditionalData, "extra");
  // Released before the first instance is ended, so that a callback could not be left waiting for
  // mu.
  lock.unlock();

  // Once the first ends, its socket goes and the next start is first again.
  const std::string address = (*first)->Address();
  first->reset();
  EXPECT_TRUE(AddressGone(address));
  auto again = SingleInstanceLock::Acquire("id", dir.Path(), SecondStart{}, nullptr);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)->GetOutcome(), SingleInstanceLock::Outcome::kFirst);
}

TEST(SingleInstance, GarbageFromAPeerIsIgnored) {
  TempDir dir;
  std::atomic<int> calls{0};
  auto first = SingleInstanceLock::Acquire("id", dir.Path(), SecondStart{}, [&](SecondStart) {
    ++calls;
    return true;
  });
  ASSERT_TRUE(first);
  // An empty reply differs from none: none would mean that the connection itself failed.
  const auto reply = SendRaw((*first)->Address(), "not json");
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(*reply, "") << "closed without an answer";
  // A proper start still works afterwards.
  auto second = SingleInstanceLock::Acquire("id", dir.Path(), SecondStart{{"x"}, "", ""}, nullptr);
  ASSERT_TRUE(second);
  // Waits up to two seconds, 200 rounds of 10 ms. A final count of 1 also shows that the garbage
  // never reached the callback.
  for (int i = 0; i < 200 && calls == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(calls.load(), 1);
}

TEST(SingleInstance, ALauncherGoingAwayRefusesAndTheLaterStartRunsByItself) {
  TempDir dir;
  std::atomic<int> refused{0};
  auto first = SingleInstanceLock::Acquire("id", dir.Path(), SecondStart{}, [&](SecondStart) {
    ++refused;
    return false;  // shutting down
  });
  ASSERT_TRUE(first);
  // Closing waits for the first refusal, so the later start is certain to have been turned away
  // once before the address becomes free. It must then retry, for which 20 seconds leave ample
  // room.
  std::jthread closer([&] {
    while (refused == 0) std::this_thread::sleep_for(5ms);
    (*first)->Close();
  });
  auto later = SingleInstanceLock::Acquire("id", dir.Path(), SecondStart{{"orvanta://launch/krelon"}, "", ""}, nullptr,
                                           HandOverTiming{.refused_retry_for = 20s});
  ASSERT_TRUE(later) << later.error().Message();
  EXPECT_EQ((*later)->GetOutcome(), SingleInstanceLock::Outcome::kFirst) << "runs by itself, its link with it";
  EXPECT_GE(refused.load(), 1);

  // One that keeps refusing is given up on with that reason.
  auto stubborn = SingleInstanceLock::Acquire("other", dir.Path(), SecondStart{}, [](SecondStart) { return false; });
  ASSERT_TRUE(stubborn);
  // This owner never closes, so the retries use up their 200 ms and Acquire returns the refusal as
  // its error.
  auto given_up = SingleInstanceLock::Acquire("other", dir.Path(), SecondStart{}, nullptr,
                                              HandOverTiming{.refused_retry_for = 200ms});
  ASSERT_FALSE(given_up);
  EXPECT_EQ(given_up.error().Message(), "the running launcher is shutting down");
}

TEST(SingleInstance, ALauncherThatNeverAnswersFailsTheLaterStart) {
  TempDir dir;
  // Kept in a variable for the whole test: once the listener is destroyed, connections are no
  // longer held open and the answer timeout would not be what ends the attempt.
  const auto hung = ListenAndHang(HandOverAddress("id", dir.Path()));
  ASSERT_NE(hung, nullptr);
  auto later = SingleInstanceLock::Acquire("id", dir.Path(), SecondStart{}, nullptr, HandOverTiming{.answer = 200ms});
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().Message(), "the running launcher did not take the start");
}

}  // namespace
}  // namespace orv::shell
