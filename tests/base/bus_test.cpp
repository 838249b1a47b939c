#include "base/bus.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

struct Hello {
  std::string who;
};
struct Other {
  int n;
};
constexpr EventKey<Hello> kHello{"test:hello"};
constexpr EventKey<Other> kHelloAsOther{"test:hello"};

TEST(BusTest, DeliversInSubscriptionOrderOnThePublishingThread) {
  Bus bus;
  std::vector<std::string> seen;
  bus.Subscribe(kHello, [&](const Hello& h) { seen.push_back("first " + h.who); });
  bus.Subscribe(kHello, [&](const Hello& h) { seen.push_back("second " + h.who); });
  bus.Publish(kHello, Hello{"a"});
  bus.Publish(EventKey<Hello>{"test:nobody"}, Hello{"b"});
  EXPECT_EQ(seen, (std::vector<std::string>{"first a", "second a"}));
}

TEST(BusDeathTest, MisuseIsAProgrammingError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        Bus bus;
        bus.Subscribe(kHello, [](const Hello&) {});
        bus.Publish(kHelloAsOther, Other{1});
      },
      "payload type differs");
  EXPECT_DEATH(
      {
        Bus bus;
        bus.Subscribe(kHello, [&bus](const Hello&) { bus.Publish(kHello, Hello{"again"}); });
        bus.Publish(kHello, Hello{"x"});
      },
      "published while being delivered");
}

}  // namespace
}  // namespace orv
