// A loopback server with connection limits: heads are awaited without a
// worker thread, so slow, silent and half-open connections cost the pages'
// calls nothing, and each connection gets a deadline for its head.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "net/loopback_server.h"
#include "net/sockets.h"

namespace orv::net {
namespace {

using namespace std::chrono_literals;

// Starts a server with the given head deadline and worker count, and one route that answers
// "hello". A failed start is recorded and gives null. EXPECT is used because gtest's ASSERT macros
// cannot return from a function that has a result, so callers must check the pointer themselves.
std::unique_ptr<LoopbackServer> GuardedServe(std::chrono::milliseconds head_timeout, size_t threads) {
  auto srv = LoopbackServer::Start(
      {.threads = threads, .limits = ConnectionLimits{.head_timeout = head_timeout}}, [](httplib::Server& s) {
        s.Get("/hi", [](const httplib::Request&, httplib::Response& res) { res.set_content("hello", "text/plain"); });
      });
  EXPECT_TRUE(srv) << srv.error().Message();
  return srv ? std::move(*srv) : nullptr;
}

// A failed connect gives an invalid socket, which callers have to test with Valid() before
// sending.
sockets::UniqueSocket Connect(const LoopbackServer& srv) {
  auto s = sockets::ConnectLoopback(srv.Port());
  EXPECT_TRUE(s) << s.error().Message();
  return s ? std::move(*s) : sockets::UniqueSocket();
}

// Makes a single send and treats a short write as failure. The length is cast to a signed type so
// that a negative error result compares correctly.
bool SendText(const sockets::UniqueSocket& s, std::string_view text) {
  return sockets::Send(s.Get(), std::span(text.data(), text.size())) == static_cast<std::ptrdiff_t>(text.size());
}

// What arrives until `until` is in it, the peer closes, or `limit` passes.
std::string ReadUntil(const sockets::UniqueSocket& s, std::string_view until, std::chrono::milliseconds limit) {
  std::string got;
  const auto end = std::chrono::steady_clock::now() + limit;
  char buf[4096];
  // The search covers everything received so far, so a marker split over two reads is still found.
  while (got.find(until) == std::string::npos) {
    // The wait shrinks on every round, so data that trickles in cannot stretch the total limit. A
    // rest below one millisecond rounds down to 0 and ends the loop.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left <= 0ms || !sockets::WaitReadable(s.Get(), static_cast<int>(left.count()))) break;
    const auto n = sockets::Receive(s.Get(), buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

// True when the server closed the connection within `limit`.
bool ClosedWithin(const sockets::UniqueSocket& s, std::chrono::milliseconds limit) {
  char buf[256];
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    // Waiting in slices of 50 ms lets the loop look at the clock regularly.
    if (!sockets::WaitReadable(s.Get(), 50)) continue;
    // Zero means an orderly close and a negative value an error such as a reset; both count as
    // closed. Bytes still in flight are read and dropped.
    if (sockets::Receive(s.Get(), buf) <= 0) return true;
  }
  return false;
}

TEST(GuardedServerTest, HeadsInPiecesAndKeptAliveConnectionsAreServed) {
  auto srv = GuardedServe(5s, 2);
  ASSERT_TRUE(srv);
  auto c = Connect(*srv);
  ASSERT_TRUE(c.Valid());
  // The head in three pieces, with pauses the room has to wait through.
  for (const std::string_view piece : {"GET /hi HTTP/1.1\r\n", "Host: 127.0.0.1\r\n", "\r\n"}) {
    ASSERT_TRUE(SendText(c, piece));
    std::this_thread::sleep_for(60ms);
  }
  // The body is the last part of the answer, so stopping at "hello" leaves nothing of it to be
  // mistaken for the second answer.
  const std::string first = ReadUntil(c, "hello", 5s);
  EXPECT_TRUE(first.starts_with("HTTP/1.1 200")) << first;
  EXPECT_NE(first.find("hello"), std::string::npos) << first;
  // The same connection's next request waits in the room again.
  ASSERT_TRUE(SendText(c, "GET /hi HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
  const std::string second = ReadUntil(c, "hello", 5s);
  EXPECT_TRUE(second.starts_with("HTTP/1.1 200")) << second;
  EXPECT_TRUE(ClosedWithin(c, 5s)) << "asked to close after the answer";
}

TEST(GuardedServerTest, HeadsThatNeverCompleteAreCutOffAtTheirDeadline) {
  auto srv = GuardedServe(300ms, 2);
  ASSERT_TRUE(srv);
  auto silent = Connect(*srv);
  auto partial = Connect(*srv);
  ASSERT_TRUE(silent.Valid() && partial.Valid());
  ASSERT_TRUE(SendText(partial, "GET /hi HTTP/1.1\r\nHost: 127"));
  // The clock starts after both connections were made, so their deadlines are already running.
  // That is why the lower bound below is 200 ms and not the full 300.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(ClosedWithin(silent, 5s));
  EXPECT_TRUE(ClosedWithin(partial, 5s));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms) << "cut off before the deadline";
}

// Twenty connections are held open against two workers, and every second one has sent part of a
// head. If waiting for a head took up a worker, two of them would be enough to block the real
// request.
TEST(GuardedServerTest, SilentAndHalfOpenConnectionsLeaveTheWorkersFree) {
  // The 30 s deadline is far longer than the client's 3 s read timeout, so the request cannot
  // succeed merely because the held connections were cut off.
  auto srv = GuardedServe(30s, 2);
  ASSERT_TRUE(srv);
  // Keeping the sockets in the vector holds the connections open until the test ends.
  std::vector<sockets::UniqueSocket> held;
  for (int i = 0; i < 20; ++i) {
    held.push_back(Connect(*srv));
    ASSERT_TRUE(held.back().Valid());
    if (i % 2 == 1) {
      ASSERT_TRUE(SendText(held.back(), "GET /hi HTTP/1.1\r\nHost: 1"));
    }
  }
  httplib::Client client("127.0.0.1", srv->Port());
  client.set_read_timeout(3, 0);
  const auto start = std::chrono::steady_clock::now();
  auto res = client.Get("/hi");
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "hello");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

}  // namespace
}  // namespace orv::net
