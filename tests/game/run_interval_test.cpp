#include <gtest/gtest.h>

#include <atomic>

#include "services/game_state/game_state_service.h"
#include "test_util/fake_clock.h"

namespace orv {
namespace {

using namespace std::chrono_literals;

TEST(RunIntervalTest, RunsOncePerIntervalCheckingEveryTick) {
  FakeClock clock;
  std::atomic<int> runs{0};
  std::atomic<bool> active{true};
  RunInterval interval([&]() -> Duration { return active ? Duration(1s) : Duration(5s); },
                       [&] {
                         ++runs;
                         return true;
                       },
                       500ms, clock);
  // One tick: move time on and wait until the loop has gone around to its next sleep.
  size_t sleeps = 0;
  auto tick = [&] {
    clock.Advance(500ms);
    clock.WaitForSleepCalls(++sleeps + 1);
    clock.WaitForSleepers(1);
  };
  interval.Start(true);
  clock.WaitForSleepers(1);
  sleeps = clock.SleepLog().size() - 1;
  EXPECT_EQ(runs.load(), 1) << "a first run at once";
  for (int i = 0; i < 4; ++i) tick();  // 2 s
  EXPECT_EQ(runs.load(), 3) << "once a second while active";
  active = false;
  for (int i = 0; i < 10; ++i) tick();  // 5 s more
  EXPECT_EQ(runs.load(), 4) << "once every five seconds otherwise";
  interval.Stop();
}

}  // namespace
}  // namespace orv
