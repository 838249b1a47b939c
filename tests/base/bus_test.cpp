/*
 * Tests a publish and subscribe bus whose callbacks run inside Publish, on the caller's thread. An
 * event key ties a name to a payload type, and a subscription object keeps its callback registered
 * until it is cancelled or destroyed. The tests follow delivery order and subscription lifetime,
 * then block a callback on one thread while another cancels it, and finally provoke two misuses
 * that must end the process.
 */
#include "base/bus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace orv {
namespace {

struct Hello {
  std::string who;
};
struct Other {
  int n;
};
constexpr EventKey<Hello> kHello{"test:hello"};
// Shares its text with kHello but carries another payload type, which the first death test needs.
constexpr EventKey<Other> kHelloAsOther{"test:hello"};

TEST(BusTest, DeliversInSubscriptionOrderOnThePublishingThread) {
  Bus bus;
  std::vector<std::string> seen;
  Subscription first = bus.Subscribe(kHello, [&](const Hello& h) { seen.push_back("first " + h.who); });
  const Subscription second = bus.Subscribe(kHello, [&](const Hello& h) { seen.push_back("second " + h.who); });
  bus.Publish(kHello, Hello{"a"});
  bus.Publish(EventKey<Hello>{"test:nobody"}, Hello{"b"});
  EXPECT_EQ(seen, (std::vector<std::string>{"first a", "second a"}));
  // An ended subscription hears nothing more; a moved one still hears.
  Subscription moved = std::move(first);
  bus.Publish(kHello, Hello{"c"});
  moved.Cancel();
  bus.Publish(kHello, Hello{"d"});
  {
    // The subscription lives only in this block, so "e" reaches it and "f" does not.
    const Subscription scoped = bus.Subscribe(kHello, [&](const Hello& h) { seen.push_back("scoped " + h.who); });
    bus.Publish(kHello, Hello{"e"});
  }
  bus.Publish(kHello, Hello{"f"});
  EXPECT_EQ(seen, (std::vector<std::string>{"first a", "second a", "first c", "second c", "second d", "second e",
                                            "scoped e", "second f"}));
}

TEST(BusTest, EndingASubscriptionWaitsForItsDeliveryOnAnotherThread) {
  Bus bus;
  std::mutex mu;
  std::condition_variable cv;
  bool inside = false, release = false, returned = false;
  std::atomic<int> calls{0};
  Subscription sub = bus.Subscribe(kHello, [&](const Hello&) {
    ++calls;
    std::unique_lock lock(mu);
    inside = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  });
  std::jthread publisher([&] { bus.Publish(kHello, Hello{"slow"}); });
  {
    std::unique_lock lock(mu);
    // Waits until the callback is really running. Without this, the cancel could come before the
    // delivery and have nothing to wait for.
    cv.wait(lock, [&] { return inside; });
  }
  std::jthread canceller([&] {
    // Cancel is called without holding mu, because the callback needs mu to wake up and finish.
    // Holding it here would deadlock both threads.
    sub.Cancel();
    std::lock_guard lock(mu);
    returned = true;
  });
  // Gives the canceller time to reach Cancel. A slow machine cannot make the check below fail
  // wrongly, since returned then simply stays false.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  {
    std::lock_guard lock(mu);
    EXPECT_FALSE(returned) << "ended while its callback still ran";
    release = true;
    cv.notify_all();
  }
  // Once this join is done the cancel has returned, so the "after" event must not raise the count
  // above 1.
  canceller.join();
  publisher.join();
  bus.Publish(kHello, Hello{"after"});
  EXPECT_EQ(calls.load(), 1);
}

TEST(BusDeathTest, MisuseIsAProgrammingError) {
  // The threadsafe style runs the death test in a freshly started process, which does not inherit
  // the state of threads from earlier tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        Bus bus;
        const Subscription sub = bus.Subscribe(kHello, [](const Hello&) {});
        bus.Publish(kHelloAsOther, Other{1});
      },
      "payload type differs");
  // The callback publishes the key that is being delivered to it, which must abort rather than
  // recurse.
  EXPECT_DEATH(
      {
        Bus bus;
        const Subscription sub = bus.Subscribe(kHello, [&bus](const Hello&) { bus.Publish(kHello, Hello{"again"}); });
        bus.Publish(kHello, Hello{"x"});
      },
      "published while being delivered");
}

}  // namespace
}  // namespace orv
