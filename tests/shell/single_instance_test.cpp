#include "shell/single_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <atomic>
#include <unistd.h>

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
  auto first = SingleInstanceLock::Acquire("id", dir.Path(), SecondStart{}, [&](SecondStart) { ++calls; });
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

}  // namespace
}  // namespace orv::shell
