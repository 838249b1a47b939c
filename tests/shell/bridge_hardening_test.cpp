// The bridge against local processes that do not play by the rules: huge
// bodies in any transfer encoding, slow and half-open connections.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "net/sockets.h"
#include "shell/bridge.h"
#include "test_util/process_memory.h"

namespace orv::shell {
namespace {

using namespace std::chrono_literals;

class Echo {
 public:
  size_t Count(const std::vector<std::vector<int>>& lists) { return lists.size(); }
  std::string Hello(const std::string& who) { return "hello " + who; }
};

using net::sockets::UniqueSocket;

bool Send(const UniqueSocket& s, std::string_view data) {
  while (!data.empty()) {
    const auto n = net::sockets::Send(s.Get(), std::span(data.data(), data.size()));
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The sanitizers' allocators keep freed memory back on purpose (a quarantine
// of hundreds of MB under ASan) and add shadow memory to every allocation:
// there, the process's memory figures say nothing about the bridge.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMemoryFiguresHold = false;
#else
constexpr bool kMemoryFiguresHold = true;
#endif

int64_t PeakKb() {
  const auto m = ReadProcessMemory();
  return m ? m->peak_kb : -1;
}
int64_t ResidentKb() {
  const auto m = ReadProcessMemory();
  return m ? m->resident_kb : -1;
}

struct HardeningFixture {
  explicit HardeningFixture(std::chrono::milliseconds head_timeout = 5s) {
    registry.Service<Echo>("Echo").Method<&Echo::Count>("Count").Method<&Echo::Hello>("Hello");
    registry.Provide(&echo);
    BridgeOptions o;
    o.bindings = &registry;
    o.head_timeout = head_timeout;
    bridge = std::move(*Bridge::Start(std::move(o)));
  }
  std::string Host() const { return "127.0.0.1:" + std::to_string(bridge->Port()); }
  UniqueSocket Connect() const {
    auto s = net::sockets::ConnectLoopback(bridge->Port());
    return s ? std::move(*s) : UniqueSocket();
  }
  std::string CallHead(const std::string& extra) const {
    return "POST /api/call HTTP/1.1\r\nHost: " + Host() + "\r\nX-Orvanta-Token: " + bridge->Token() +
           "\r\nContent-Type: application/json\r\n" + extra + "\r\n";
  }
  // A page's call, with a client that gives up long before a starved
  // bridge would answer (once the held connections' 60 s run out). Under
  // Wine, admitting 300 connections takes well over a second; natively a
  // few milliseconds.
  httplib::Result Call(const std::string& body) const {
    httplib::Client c("127.0.0.1", bridge->Port());
    c.set_connection_timeout(2, 0);
    c.set_read_timeout(10, 0);
    return c.Post("/api/call", {{"X-Orvanta-Token", bridge->Token()}, {"Host", Host()}}, body, "application/json");
  }

  Echo echo;
  BindingRegistry registry;
  std::unique_ptr<Bridge> bridge;
};

// Reads until the peer closes or 5 s pass.
std::string ReadAnswer(const UniqueSocket& s) {
  std::string out;
  char buf[4096];
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0 || !net::sockets::WaitReadable(s.Get(), static_cast<int>(left))) return out;
    const auto n = net::sockets::Receive(s.Get(), buf);
    if (n <= 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
}

TEST(BridgeHardening, BodiesOverTheCapAreRefusedWithoutBeingKept) {
  HardeningFixture f;
  const int64_t before = PeakKb();
  ASSERT_GE(before, 0) << "the system tells no memory figures";
  {
    // 20 MB in chunks, with the token: refused after 4 MB.
    UniqueSocket s = f.Connect();
    ASSERT_TRUE(s.Valid());
    std::jthread sender([&] {
      const std::string chunk = "10000\r\n" + std::string(0x10000, '[') + "\r\n";
      if (!Send(s, f.CallHead("Transfer-Encoding: chunked\r\n"))) return;
      for (int i = 0; i < 320; ++i) {
        if (!Send(s, chunk)) return;  // the bridge has closed: expected
      }
      (void)Send(s, "0\r\n\r\n");
    });
    const std::string answer = ReadAnswer(s);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 413 ")) << answer.substr(0, 200);
    EXPECT_NE(answer.find(R"({"error":"request body too large"})"), std::string::npos);
    net::sockets::ShutdownBoth(s.Get());
  }
  const int64_t grown_kb = PeakKb() - before;
  if (kMemoryFiguresHold) {
    EXPECT_LT(grown_kb, 16 * 1024) << "the process's peak grew by " << grown_kb << " kB";
  }
  RecordProperty("chunked_20mb_peak_growth_kb", std::to_string(grown_kb));

  struct Case {
    std::string request;
    std::string status;
  };
  const std::string host = "Host: " + f.Host() + "\r\nX-Orvanta-Token: " + f.bridge->Token() + "\r\n";
  const Case cases[] = {
      {f.CallHead("Content-Length: 104857600\r\n"), "413"},  // announced: refused before a byte is read
      {"GET /api/events HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n", "400"},
      {"POST /elsewhere HTTP/1.1\r\n" + host + "Content-Length: 10\r\n\r\n", "400"},
      {f.CallHead("Content-Length: -1\r\n"), "400"},
  };
  for (const Case& c : cases) {
    UniqueSocket s = f.Connect();
    ASSERT_TRUE(Send(s, c.request));
    const std::string answer = ReadAnswer(s);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 " + c.status + " ")) << c.request << "\n" << answer.substr(0, 200);
  }
  auto ok = f.Call(R"({"service":"Echo","method":"Hello","args":["page"]})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->body, R"({"result":"hello page"})");
}

TEST(BridgeHardening, HalfOpenConnectionsNeverStarveAPagesCall) {
  HardeningFixture f(60s);
  std::vector<UniqueSocket> held;
  for (int i = 0; i < 300; ++i) {
    UniqueSocket s = f.Connect();
    ASSERT_TRUE(s.Valid()) << i;
    // Half of them say nothing, half stop in the middle of their headers.
    if (i % 2 == 1) {
      ASSERT_TRUE(Send(s, "POST /api/call HTTP/1.1\r\nHost: " + f.Host() + "\r\n"));
    }
    held.push_back(std::move(s));
  }
  std::this_thread::sleep_for(100ms);
  const auto start = std::chrono::steady_clock::now();
  auto res = f.Call(R"({"service":"Echo","method":"Hello","args":["page"]})");
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  ASSERT_TRUE(res) << "no answer while 300 connections are held open: " << httplib::to_string(res.error());
  EXPECT_EQ(res->body, R"({"result":"hello page"})");
  RecordProperty("call_ms_with_300_half_open", std::to_string(took.count()));
}

TEST(BridgeHardening, AHeadThatTakesTooLongIsCutOff) {
  HardeningFixture f(300ms);
  UniqueSocket slow = f.Connect();
  const std::string head = f.CallHead("Content-Length: 2\r\n");
  const auto start = std::chrono::steady_clock::now();
  // One byte every 50 ms: every read is quick, the head never is.
  for (size_t i = 0; i < head.size() && Send(slow, head.substr(i, 1)); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(ReadAnswer(slow), "") << "closed without an answer";
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

// A call whose arguments are `elements` empty lists, each written with
// `padding` spaces, so that the body is about 1 MB.
std::string ListsCall(size_t padding) {
  std::string args = "[[";
  const std::string element = "[]" + std::string(padding, ' ') + ",";
  while (args.size() < (1 << 20)) args += element;
  return R"({"service":"Echo","method":"Count","args":)" + args + "[]]]}";
}

TEST(BridgeHardening, AMegabyteOfJsonCostsNoMemoryKeptPerServerThread) {
  HardeningFixture f;
  // Some 350,000 values in one megabyte: refused before it is parsed.
  auto refused = f.Call(ListsCall(0));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 413);
  EXPECT_EQ(refused->body, R"({"error":"the call holds too many values"})");

  // Fewer values, still a megabyte, from several connections at once so
  // that several server threads parse one each.
  const std::string body = ListsCall(20);
  const int64_t before = ResidentKb();
  ASSERT_GE(before, 0) << "the system tells no memory figures";
  std::atomic<int> answered{0};
  for (int round = 0; round < 2; ++round) {
    std::vector<std::jthread> pages;
    for (int t = 0; t < 8; ++t) {
      pages.emplace_back([&] {
        // A bare socket, so that the figure holds the bridge's memory only,
        // not a client library's copies of the body in the test's threads.
        UniqueSocket s = f.Connect();
        const std::string head =
            f.CallHead("Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n");
        if (!Send(s, head) || !Send(s, body)) return;
        if (ReadAnswer(s).find("\r\n\r\n{\"result\":") != std::string::npos) ++answered;
      });
    }
  }
  EXPECT_EQ(answered.load(), 16);
  const int64_t kept_kb = ResidentKb() - before;
  RecordProperty("rss_kept_after_16_one_mb_calls_kb", std::to_string(kept_kb));
  if (kMemoryFiguresHold) {
    EXPECT_LT(kept_kb, 40 * 1024) << "kept after 16 calls: " << kept_kb << " kB";
  }
}

}  // namespace
}  // namespace orv::shell
