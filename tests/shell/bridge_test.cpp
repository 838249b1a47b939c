/*
 * Starts a real bridge on the loopback address and talks HTTP to it, covering assets, method
 * calls, shell operations and the event stream. Fixture wires a greeter, two assets and a small
 * shell handler into the bridge, and its Good headers are the baseline that the refusal cases
 * depart from. StreamReader holds one event stream open on its own thread, while the test thread
 * waits on it for a piece of text or for the end. The delivery test emits only after both readers
 * have seen the connected event, so that both are known to be listening.
 */
#include "shell/bridge.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace orv::shell {
namespace {

using namespace std::chrono_literals;

class Greeter {
 public:
  std::string Hello(const std::string& who) { return "hello " + who; }
};

struct Fixture {
  Fixture() {
    registry.Service<Greeter>("Greeter").Method<&Greeter::Hello>("Hello");
    registry.Provide(&greeter);
    assets.Add("/index.html", "<p>desktop</p>");
    assets.Add("/app.js", "console.log(1)");
    BridgeOptions o;
    o.assets = &assets;
    o.bindings = &registry;
    // The handler returns JSON text, not a plain string: the quoted "pong" is placed as it is into
    // {"result":"pong"}.
    o.shell_op = [](std::string_view op, const JsonValue&) -> Result<std::string> {
      if (op == "ping") return std::string("\"pong\"");
      return Fail("unknown op");
    };
    // Kept small so that a test can fill the limit with three readers and see the fourth refused
    // with 503.
    o.max_streams = 3;
    auto b = Bridge::Start(std::move(o));
    EXPECT_TRUE(b.has_value());
    bridge = std::move(*b);
  }
  // The read timeout makes a bridge that does not answer fail the test after 5 s instead of
  // hanging it.
  httplib::Client Client() const {
    httplib::Client c("127.0.0.1", bridge->Port());
    c.set_read_timeout(5, 0);
    return c;
  }
  // Host is spelled out because the bridge checks it against the numeric address and port; even
  // "localhost" with the right port is refused with 403.
  httplib::Headers Good() const {
    return {{"X-Orvanta-Token", bridge->Token()}, {"Host", "127.0.0.1:" + std::to_string(bridge->Port())}};
  }

  Greeter greeter;
  BindingRegistry registry;
  AssetSet assets;
  // Declared last, so it is destroyed first, while the greeter, registry and assets it was given
  // pointers to still exist.
  std::unique_ptr<Bridge> bridge;
};

constexpr const char* kCall = R"({"service":"Greeter","method":"Hello","args":["page"]})";

TEST(Bridge, TokenIsFreshAndLong) {
  const std::string a = NewToken(), b = NewToken();
  EXPECT_EQ(a.size(), 64u);
  EXPECT_NE(a, b);
}

TEST(Bridge, ServesAssetsWithoutTokenButNothingElse) {
  Fixture f;
  auto c = f.Client();
  auto root = c.Get("/");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->status, 200);
  EXPECT_EQ(root->body, "<p>desktop</p>");
  EXPECT_EQ(root->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(root->get_header_value("Content-Security-Policy").find("frame-ancestors 'self'"), std::string::npos);
  auto js = c.Get("/app.js");
  ASSERT_TRUE(js);
  EXPECT_EQ(js->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
  auto missing = c.Get("/nope.html");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);

  // No headers are passed, but the client fills in the right Host by itself, so the 401 comes from
  // the absent token alone.
  auto call = c.Post("/api/call", kCall, "application/json");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->status, 401);
  EXPECT_EQ(call->body, R"({"error":"missing or wrong token"})");
}

TEST(Bridge, CallsNeedTheTokenTheHostAndTheOrigin) {
  Fixture f;
  auto c = f.Client();
  const std::string host = "127.0.0.1:" + std::to_string(f.bridge->Port());
  // As long as the real token, so a length check alone cannot turn it away; the "token prefix"
  // case covers a token that is right but too short.
  const std::string wrong_token(f.bridge->Token().size(), '0');
  struct Case {
    const char* what;
    httplib::Headers headers;
    int status;
    std::string body;
  };
  // The refused cases differ from the good request in one header, so the status and text point to
  // the check that refused them: 401 for the token, 403 for the host or the origin.
  const Case cases[] = {
      {"good", f.Good(), 200, R"({"result":"hello page"})"},
      {"no token", {{"Host", host}}, 401, R"({"error":"missing or wrong token"})"},
      {"wrong token", {{"X-Orvanta-Token", wrong_token}, {"Host", host}}, 401, R"({"error":"missing or wrong token"})"},
      {"token prefix",
       {{"X-Orvanta-Token", f.bridge->Token().substr(0, 10)}, {"Host", host}},
       401,
       R"({"error":"missing or wrong token"})"},
      {"foreign host",
       {{"X-Orvanta-Token", f.bridge->Token()}, {"Host", "evil.example:" + std::to_string(f.bridge->Port())}},
       403,
       R"({"error":"foreign host"})"},
      {"localhost name",
       {{"X-Orvanta-Token", f.bridge->Token()}, {"Host", "localhost:" + std::to_string(f.bridge->Port())}},
       403,
       R"({"error":"foreign host"})"},
      {"foreign origin",
       {{"X-Orvanta-Token", f.bridge->Token()}, {"Host", host}, {"Origin", "http://evil.example"}},
       403,
       R"({"error":"foreign origin"})"},
      {"cross-site fetch",
       {{"X-Orvanta-Token", f.bridge->Token()}, {"Host", host}, {"Sec-Fetch-Site", "cross-site"}},
       403,
       R"({"error":"foreign origin"})"},
      {"own origin",
       {{"X-Orvanta-Token", f.bridge->Token()}, {"Host", host}, {"Origin", "http://" + host}},
       200,
       R"({"result":"hello page"})"},
  };
  for (const Case& cs : cases) {
    auto res = c.Post("/api/call", cs.headers, kCall, "application/json");
    ASSERT_TRUE(res) << cs.what;
    EXPECT_EQ(res->status, cs.status) << cs.what;
    EXPECT_EQ(res->body, cs.body) << cs.what;
    // Checked for the accepted calls too: without this header a browser does not let a page of
    // another origin read the answer.
    EXPECT_TRUE(res->get_header_value("Access-Control-Allow-Origin").empty()) << cs.what;
  }
  // A foreign Host is refused for assets too: a rebinding page learns nothing.
  auto asset = c.Get("/", {{"Host", "evil.example"}});
  ASSERT_TRUE(asset);
  EXPECT_EQ(asset->status, 403);
  // No preflight is ever answered.
  auto options = c.Options("/api/call", f.Good());
  ASSERT_TRUE(options);
  EXPECT_EQ(options->status, 403);
}

TEST(Bridge, MalformedCallsAndShellOperations) {
  Fixture f;
  auto c = f.Client();
  // Valid JSON, but an array where the call needs an object with service, method and args.
  auto bad = c.Post("/api/call", f.Good(), "[1,2]", "application/json");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
  auto error = c.Post("/api/call", f.Good(), R"({"service":"Greeter","method":"Hello","args":[]})", "application/json");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->body, R"({"error":"Greeter.Hello takes 1 argument, got 0"})");
  auto ping = c.Post("/api/shell", f.Good(), R"({"op":"ping"})", "application/json");
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->body, R"({"result":"pong"})");
  auto shell_no_token = c.Post("/api/shell", R"({"op":"ping"})", "application/json");
  ASSERT_TRUE(shell_no_token);
  EXPECT_EQ(shell_no_token->status, 401);
}

// Reads an event stream on its own thread and collects its data lines.
class StreamReader {
 public:
  // The headers are captured by value because the thread outlives the constructor's argument. The
  // callback appends what arrives under the lock and wakes the waiters; returning false from it
  // makes the client give up the request.
  StreamReader(const Fixture& f, httplib::Headers headers) : client_(f.Client()) {
    thread_ = std::jthread([this, headers] {
      auto res = client_.Get("/api/events", headers, [this](const char* data, size_t n) {
        std::lock_guard lock(mu_);
        text_.append(data, n);
        cv_.notify_all();
        return !stop_;
      });
      std::lock_guard lock(mu_);
      // -1 stands for a request that ended without a usable response, which keeps it apart from
      // any HTTP status.
      status_ = res ? res->status : -1;
      done_ = true;
      cv_.notify_all();
    });
  }
  // Setting stop_ only helps when more data arrives, so the client is stopped as well to end a
  // read that is waiting. The lock is released first, since the callback needs it to finish. The
  // thread is joined afterwards, when the members are destroyed.
  ~StreamReader() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    client_.stop();
  }
  // Searches all text gathered so far, so an event that came before the call, or was split over
  // two reads, is still found. Gives false after 5 s.
  bool WaitFor(const std::string& needle) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 5s, [&] { return text_.find(needle) != std::string::npos; });
  }
  // If the stream is still open after 5 s, this returns the initial 0, which matches no status a
  // test expects.
  int WaitDone() {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, 5s, [&] { return done_; });
    return status_;
  }
  std::string Text() {
    std::lock_guard lock(mu_);
    return text_;
  }

 private:
  httplib::Client client_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string text_;
  bool stop_ = false, done_ = false;
  int status_ = 0;
  // Declared last so that it is joined before the mutex, the condition variable and the text it
  // uses are destroyed.
  std::jthread thread_;
};

TEST(Bridge, EventStreamDeliversEmitsInOrderToEveryListener) {
  Fixture f;
  StreamReader a(f, f.Good()), b(f, f.Good());
  ASSERT_TRUE(a.WaitFor("shell:connected"));
  ASSERT_TRUE(b.WaitFor("shell:connected"));
  // The payload is JSON text that is embedded unquoted: [{"user":{}}] becomes the "data" member of
  // the event's object.
  f.bridge->Emit("service:view:authenticated", R"([{"user":{}}])");
  f.bridge->Emit("service:authenticateduser:login", R"([{}])");
  f.bridge->Emit("service:authenticateduser:logout", "null");
  for (StreamReader* r : {&a, &b}) {
    // logout is emitted last, so once it is there the two events before it must be in the text as
    // well.
    ASSERT_TRUE(r->WaitFor("logout"));
    const std::string text = r->Text();
    const size_t first = text.find(R"(data: {"name":"service:view:authenticated","data":[{"user":{}}]})");
    const size_t second = text.find(R"(data: {"name":"service:authenticateduser:login","data":[{}]})");
    const size_t third = text.find(R"(data: {"name":"service:authenticateduser:logout","data":null})");
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);
  }
}

TEST(Bridge, EventStreamIsRefusedWithoutTokenOrWithForeignHost) {
  Fixture f;
  const std::string host = "127.0.0.1:" + std::to_string(f.bridge->Port());
  StreamReader no_token(f, {{"Host", host}});
  EXPECT_EQ(no_token.WaitDone(), 401);
  StreamReader wrong(f, {{"Host", host}, {"X-Orvanta-Token", "x"}});
  EXPECT_EQ(wrong.WaitDone(), 401);
  StreamReader foreign(f, {{"Host", "rebound.example:80"}, {"X-Orvanta-Token", f.bridge->Token()}});
  EXPECT_EQ(foreign.WaitDone(), 403);
  // Both refused and finished readers are the point here: a later emit must not reach them, and a
  // refused request must not occupy a stream slot.
  f.bridge->Emit("secret", "[1]");
  EXPECT_EQ(no_token.Text().find("secret"), std::string::npos);
  EXPECT_EQ(f.bridge->StreamCount(), 0u);
}

TEST(Bridge, StopEndsOpenStreamsAndTooManyStreamsAreRefused) {
  Fixture f;
  StreamReader a(f, f.Good()), b(f, f.Good()), c(f, f.Good());
  // All three must be connected before the fourth starts, otherwise it could take a free slot and
  // not be refused.
  ASSERT_TRUE(a.WaitFor("connected"));
  ASSERT_TRUE(b.WaitFor("connected"));
  ASSERT_TRUE(c.WaitFor("connected"));
  StreamReader over(f, f.Good());
  EXPECT_EQ(over.WaitDone(), 503);
  f.bridge->Stop();
  // The 200 was sent when the stream opened; getting it here, and not -1, means that Stop ended
  // the response in an orderly way.
  EXPECT_EQ(a.WaitDone(), 200);
}

}  // namespace
}  // namespace orv::shell
