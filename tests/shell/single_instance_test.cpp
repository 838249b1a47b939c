#include "shell/single_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/log.h"
#include "test_util/temp_dir.h"

namespace orv::shell {
namespace {

using namespace std::chrono_literals;

TEST(SingleInstance, LaterStartsAreHandedOverAndAStaleSocketIsReclaimed) {
  TempDir dir;
  // A socket file left behind by a process that died: nobody listens on it.
  {
    UniqueFd s(::socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = dir.Path() + "/id.sock";
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(s.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  }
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
  auto info = Stat((*first)->SocketPath());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->mode & 077, 0u);  // nobody else may connect

  for (int i = 0; i < 2; ++i) {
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
  lock.unlock();

  // Once the first ends, its socket goes and the next start is first again.
  const std::string path = (*first)->SocketPath();
  first->reset();
  EXPECT_FALSE(*Exists(path));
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
  UniqueFd s(::socket(AF_UNIX, SOCK_STREAM, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", (*first)->SocketPath().c_str());
  ASSERT_EQ(::connect(s.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_TRUE(WriteAll(s.Get(), "not json"));
  ::shutdown(s.Get(), SHUT_WR);
  char buf[8];
  EXPECT_EQ(::read(s.Get(), buf, sizeof buf), 0);  // closed without "ok"
  // A proper start still works afterwards.
  auto second = SingleInstanceLock::Acquire("id", dir.Path(), SecondStart{{"x"}, "", ""}, nullptr);
  ASSERT_TRUE(second);
  for (int i = 0; i < 200 && calls == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(calls.load(), 1);
}

// A listening socket that never answers: a launcher that hangs.
UniqueFd Listen(const std::string& path) {
  UniqueFd s(::socket(AF_UNIX, SOCK_STREAM, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  if (::bind(s.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s.Get(), 8) != 0) return {};
  return s;
}

TEST(SingleInstance, ALauncherGoingAwayRefusesAndTheLaterStartRunsByItself) {
  TempDir dir;
  std::atomic<int> refused{0};
  auto first = SingleInstanceLock::Acquire("id", dir.Path(), SecondStart{}, [&](SecondStart) {
    ++refused;
    return false;  // shutting down
  });
  ASSERT_TRUE(first);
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
  auto given_up = SingleInstanceLock::Acquire("other", dir.Path(), SecondStart{}, nullptr,
                                              HandOverTiming{.refused_retry_for = 200ms});
  ASSERT_FALSE(given_up);
  EXPECT_EQ(given_up.error().Message(), "the running launcher is shutting down");
}

TEST(SingleInstance, ALauncherThatNeverAnswersFailsTheLaterStart) {
  TempDir dir;
  UniqueFd hung = Listen(dir.Path() + "/id.sock");
  ASSERT_TRUE(hung.Valid());
  auto later = SingleInstanceLock::Acquire("id", dir.Path(), SecondStart{}, nullptr, HandOverTiming{.answer = 200ms});
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().Message(), "the running launcher did not take the start");
}

}  // namespace
}  // namespace orv::shell
