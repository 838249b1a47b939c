/*
 * Checks the HTTP client against a loopback server with scripted routes. Do() returns a whole
 * response, while Stream() passes the status and then the body to callbacks as they arrive. Any
 * status the server sends counts as a response, and errors are left for transport failures,
 * timeouts and callbacks that ask to stop. Data used by the handlers is declared before the server
 * so that it outlives it.
 */
#include "net/http.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "net/loopback_server.h"

namespace orv::net {
namespace {

using namespace std::chrono_literals;

// A loopback server on a port of the system's choosing, stopped when dropped.
std::unique_ptr<LoopbackServer> Serve(const std::function<void(httplib::Server&)>& routes) {
  return std::move(*LoopbackServer::Start({}, routes));
}

TEST(HttpClientTest, SendsMethodHeadersAndBodyAndReadsTheAnswer) {
  std::string seen_method, seen_body, seen_type, seen_auth;
  auto srv = Serve([&](httplib::Server& s) {
    s.Post("/echo", [&](const httplib::Request& req, httplib::Response& res) {
      seen_method = req.method;
      seen_body = req.body;
      seen_type = req.get_header_value("Content-Type");
      seen_auth = req.get_header_value("Authorization");
      res.status = 201;
      res.set_header("x-custom-thing", "yes");
      res.set_content(R"({"ok":true})", "application/json");
    });
    s.Post("/nobody", [&](const httplib::Request& req, httplib::Response& res) {
      // The marker tells a header that is absent from one that was sent empty.
      seen_type = req.has_header("Content-Type") ? req.get_header_value("Content-Type") : "<none>";
      res.status = 204;
    });
  });
  HttpClient client;
  auto r = client.Do({.method = "POST",
                      .url = srv->Base() + "/echo",
                      .headers = {{"authorization", "Bearer t"}, {"content-type", "application/json"}},
                      .body = R"({"a":1})"});
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->status, 201);
  EXPECT_EQ(r->body, R"({"ok":true})");
  // The server sets the name in lower case, so this also shows that the lookup ignores case.
  EXPECT_EQ(HeaderValue(r->headers, "X-Custom-Thing"), "yes");
  EXPECT_EQ(seen_method, "POST");
  EXPECT_EQ(seen_body, R"({"a":1})");
  EXPECT_EQ(seen_type, "application/json");
  EXPECT_EQ(seen_auth, "Bearer t");

  auto empty = client.Do({.method = "POST", .url = srv->Base() + "/nobody"});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, 204);
  EXPECT_EQ(seen_type, "<none>") << "no content type without a body";

  auto missing = client.Do({.url = srv->Base() + "/missing"});
  ASSERT_TRUE(missing) << "any status is a response";
  EXPECT_EQ(missing->status, 404);
}

// Two different limits are tried on the same slow route, then a connection that cannot be made.
// The handler waits 1500 ms, well past either 300 ms limit.
TEST(HttpClientTest, TransportFailuresAndTimeouts) {
  auto srv = Serve([](httplib::Server& s) {
    s.Get("/slow-head", [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(1500ms);
      res.set_content("late", "text/plain");
    });
  });
  Transport t;
  t.header_timeout = 300ms;
  HttpClient quick(t);
  auto r = quick.Do({.url = srv->Base() + "/slow-head"});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrTimeout)) << r.error().Message();
  // A timeout is a transport failure too, so the error must answer to both kinds.
  EXPECT_TRUE(r.error().Is(ErrTransport));

  // Only the overall limit is shortened here, so it has to stop the request without help from the
  // header limit set above.
  Transport overall;
  overall.overall_timeout = 300ms;
  auto r2 = HttpClient(overall).Do({.url = srv->Base() + "/slow-head"});
  ASSERT_FALSE(r2);
  EXPECT_TRUE(r2.error().Is(ErrTimeout)) << r2.error().Message();

  // Nothing is expected to listen on port 1, so the connection is refused. No method was given,
  // and the message shows that it defaults to GET.
  auto refused = HttpClient().Do({.url = "http://127.0.0.1:1/x"});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(ErrTransport));
  EXPECT_NE(refused.error().Message().find("Get \"http://127.0.0.1:1/x\""), std::string::npos)
      << refused.error().Message();
}

TEST(HttpClientTest, StreamsBodiesAndStopsOnCallbackErrors) {
  // 3 MiB plus 7 bytes is 3145735 bytes. The odd tail would expose a reader that drops the last,
  // partly filled block.
  const std::string big(3 * 1024 * 1024 + 7, 'x');
  auto srv = Serve([&](httplib::Server& s) {
    s.Get("/big",
          [&](const httplib::Request&, httplib::Response& res) { res.set_content(big, "application/octet-stream"); });
  });
  HttpClient client;
  int status = 0;
  size_t received = 0, pieces = 0;
  auto s = client.Stream(
      {.url = srv->Base() + "/big"},
      [&](int st, const Headers&) -> Status {
        status = st;
        // An empty Status means "go on"; returning an error from either callback is the way to
        // stop the transfer.
        return {};
      },
      [&](std::string_view piece) -> Status {
        received += piece.size();
        ++pieces;
        return {};
      });
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_EQ(status, 200);
  EXPECT_EQ(received, big.size());
  // More than one piece shows that the body was not collected first and handed over in one go.
  EXPECT_GT(pieces, 1U);

  // The callback's own error has to come back in a form that Is() still recognises. The empty
  // header callback shows that it may be left out.
  const Error kFull = Error::Kind("disk full");
  auto failed =
      client.Stream({.url = srv->Base() + "/big"}, {}, [&](std::string_view) -> Status { return Fail(kFull); });
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().Is(kFull));
}

// The first letter and each letter after a hyphen become capitals and the rest turn small, so
// "DLTOKEN" gives "Dltoken" and not its original spelling.
TEST(HttpClientTest, CanonicalHeaderKeys) {
  EXPECT_EQ(CanonicalHeaderKey("content-type"), "Content-Type");
  EXPECT_EQ(CanonicalHeaderKey("DLTOKEN"), "Dltoken");
  EXPECT_EQ(CanonicalHeaderKey("x-API-key"), "X-Api-Key");
}

}  // namespace
}  // namespace orv::net
