/*
 * Runs the API client against small HTTP servers whose answers each test scripts, and checks both
 * what was sent and what the client returned. Early tests cover addresses, sign-in guards, error
 * texts and bodies; later ones follow a 401 through the token request and the resend, then hold
 * handlers or callbacks open to show which calls may overlap. Signed-in tests start from tokens A1
 * and R1, so an A2 or R2 can only come from a renewal. Handlers run beside the test body, so what
 * they share with it is constant, atomic or guarded by a mutex.
 */
#include "api/client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <thread>

#include "api/scripted_server.h"
#include "base/settings.h"
#include "net/sockets.h"

namespace orv::api {
namespace {

using testing::Json;
using testing::ScriptedServer;

// For addresses that must be accepted; the test of a bad address calls NewClient directly to see
// its error.
std::unique_ptr<Client> MustClient(const std::string& base) {
  auto c = NewClient(base);
  EXPECT_TRUE(c) << c.error().Message();
  return std::move(*c);
}

// Signs the client in against a server whose login answer carries these tokens.
void SignIn(Client& client) { ASSERT_TRUE(client.Login("ada@example.com", "pw-secret", true)); }

// The scope ID is a JSON string here, and ScopeIDInt64 turns it into the number 42 in the sign-in
// test.
constexpr const char* kFirstAuth = R"({"scope":"user","scopeId":"42","accessToken":"A1","refreshToken":"R1"})";

TEST(ClientTest, BaseAddressAndEndpointJoining) {
  struct Case {
    std::string base, path, want;
  };
  // Joining must give one slash between base and path whether or not the base ends in one, and
  // keep a prefix. In the last row the double slash collapses, the single dot drops out and x is
  // cancelled by the two dots after it, which leaves v1/user/42 below the prefix.
  for (const Case& c : std::vector<Case>{
           {"https://api.example.com", "/v1/auth/login", "https://api.example.com/v1/auth/login"},
           {"https://api.example.com/", "/v1/auth/login", "https://api.example.com/v1/auth/login"},
           {"https://api.example.com/prefix", "/v1/user/42", "https://api.example.com/prefix/v1/user/42"},
           {"https://api.example.com/prefix/", "/v1/user/42", "https://api.example.com/prefix/v1/user/42"},
           {"http://127.0.0.1:8080/p", "v1//user/./x/../42", "http://127.0.0.1:8080/p/v1/user/42"},
       }) {
    auto client = MustClient(c.base);
    auto url = client->getEndpointURL(c.path);
    ASSERT_TRUE(url) << c.base;
    EXPECT_EQ(*url, c.want) << c.base << " + " << c.path;
  }

  // An empty address falls back to api_base from the settings. A trailing slash is cut from the
  // expected value because joining would not double it.
  auto dflt = MustClient("");
  auto url = dflt->getEndpointURL("/v1/auth/login");
  ASSERT_TRUE(url);
  std::string base = GetSettings().api_base;
  if (base.ends_with('/')) base.pop_back();
  EXPECT_EQ(*url, base + "/v1/auth/login");

  auto bad = NewClient("::no address::");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Message().starts_with("invalid base address: ")) << bad.error().Message();
}

// A segment of only one or two dots would be resolved away when the address is joined, so its dots
// are encoded. Dots inside a longer segment have no such meaning and stay.
TEST(ClientTest, PathSegmentsStayOneSegment) {
  EXPECT_EQ(PathSegment("a/b c"), "a%2Fb%20c");
  EXPECT_EQ(PathSegment(".."), "%2E%2E");
  EXPECT_EQ(PathSegment("."), "%2E");
  EXPECT_EQ(PathSegment("a..b"), "a..b");
  auto client = MustClient("http://h/base");
  // Without the encoding, the last segment would cancel emails and the request would go to
  // /v1/user/42.
  auto url = client->getEndpointURL("/v1/user/42/emails/" + PathSegment(".."));
  ASSERT_TRUE(url);
  EXPECT_EQ(*url, "http://h/base/v1/user/42/emails/%2E%2E");
}

TEST(ClientTest, SignInSignOutAndTheirGuards) {
  ScriptedServer srv([](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/v1/auth/login" || req.path == "/v1/auth/token") return Json(res, 200, kFirstAuth);
    Json(res, 404, "{}");
  });
  auto client = MustClient(srv.Url());

  // Before any sign-in, Logout fails with its own error kind and GetAuth has nothing to return.
  auto out = client->Logout();
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().Message(), "you are not authenticated");
  EXPECT_TRUE(out.error().Is(ErrNotAuthenticated));
  EXPECT_FALSE(client->GetAuth());
  EXPECT_FALSE(client->IsAuthenticated());

  SignIn(*client);
  auto seen = srv.Requests();
  // Just the login arrived, so the refused Logout above sent nothing.
  ASSERT_EQ(seen.size(), 1U);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/v1/auth/login");
  // Compares the whole text, so the order of the keys is pinned along with their values.
  EXPECT_EQ(seen[0].body, R"({"email":"ada@example.com","password":"pw-secret","rememberLogin":true})");
  EXPECT_EQ(seen[0].content_type, "application/json");
  EXPECT_EQ(seen[0].authorization, "");
  auto auth = client->GetAuth();
  ASSERT_TRUE(auth);
  EXPECT_EQ(auth->AccessToken, "A1");
  EXPECT_EQ(auth->RefreshToken, "R1");
  EXPECT_EQ(auth->ScopeIDInt64(), 42);

  // Both attempts run while the list is built, before the first check. Each must be refused
  // locally because the client is already signed in.
  for (auto attempt : {client->Login("x@example.com", "pw", true), client->LoginWithRefreshToken("R9")}) {
    ASSERT_FALSE(attempt);
    EXPECT_EQ(attempt.error().Message(), "you are authenticated");
    EXPECT_TRUE(attempt.error().Is(ErrAuthenticated));
  }
  EXPECT_EQ(srv.Requests().size(), 1U) << "a refused sign-in sends nothing";

  ASSERT_TRUE(client->Logout());
  EXPECT_FALSE(client->IsAuthenticated());

  ASSERT_TRUE(client->LoginWithRefreshToken("R-saved"));
  seen = srv.Requests();
  // One more than before: Logout clears the sign-in without a request, and the second entry is the
  // token login.
  ASSERT_EQ(seen.size(), 2U);
  EXPECT_EQ(seen[1].target, "/v1/auth/token");
  // The refresh token travels as the bearer, not in a body.
  EXPECT_EQ(seen[1].authorization, "Bearer R-saved");
  EXPECT_EQ(seen[1].body, "");
  EXPECT_FALSE(seen[1].has_content_type) << "no content type without a body";
  EXPECT_TRUE(client->IsAuthenticated());
}

TEST(ClientTest, TokenAnswersThatFail) {
  // Switches the server between a refusal and an answer that is not JSON. It is atomic because the
  // handler reads it on another thread.
  std::atomic<int> mode{0};
  ScriptedServer srv([&](const httplib::Request&, httplib::Response& res) {
    if (mode == 0) return Json(res, 401, R"({"error":"wrong e-mail or password"})");
    Json(res, 200, "not json");
  });
  auto client = MustClient(srv.Url());

  auto refused = client->Login("ada@example.com", "pw-secret", true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "unauthorized error: wrong e-mail or password");
  EXPECT_TRUE(refused.error().Is(ErrUnauthorized));
  EXPECT_FALSE(client->IsAuthenticated());

  mode = 1;
  auto garbled = client->LoginWithRefreshToken("R-secret");
  ASSERT_FALSE(garbled);
  EXPECT_TRUE(garbled.error().Message().starts_with("failed to unmarshal refresh response: invalid JSON"))
      << garbled.error().Message();
  // The token was sent with this request, yet it must not show up in the error text.
  EXPECT_EQ(garbled.error().Message().find("R-secret"), std::string::npos);
  EXPECT_FALSE(client->IsAuthenticated());

  // The client never got signed in, so there is no refresh token. The call fails before sending,
  // which is why there is an error but no response.
  auto none = client->RenewAccessToken();
  ASSERT_FALSE(none.ok());
  EXPECT_FALSE(none.response);
  EXPECT_EQ(none.error->Message(), "no refresh token in the authentication");

  // A transport failure names neither the password nor the token.
  auto dead = MustClient("http://127.0.0.1:1");
  // Login carries its secret in the body and the token login in a header, so both ways a secret
  // could reach an error text are covered. Nothing is expected to listen on port 1.
  for (auto s : {dead->Login("ada@example.com", "pw-secret", true), dead->LoginWithRefreshToken("R-secret")}) {
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().Is(ErrRequestFailed));
    EXPECT_TRUE(s.error().Message().starts_with("request failed: ")) << s.error().Message();
    EXPECT_EQ(s.error().Message().find("pw-secret"), std::string::npos);
    EXPECT_EQ(s.error().Message().find("R-secret"), std::string::npos);
  }
}

// The status picks the error kind and the body supplies the detail. Statuses 400, 401, 403 and 404
// have kinds of their own, and the other rows share ErrNon200Response. The client never signs in,
// so the 401 row is reported instead of starting a renewal.
TEST(ClientTest, ErrorAnswersHaveFixedTexts) {
  struct Case {
    int status;
    std::string body;
    const Error* kind;
    std::string want;
  };
  // The 404 row shows that an unreadable body does not change the kind. A missing error text and
  // an empty one are treated alike in the 500 and 502 rows. The last row has no expected text
  // because the middle of its message comes from the JSON decoder; only its beginning and end are
  // checked.
  const std::vector<Case> cases = {
      {400, R"({"error":"display name too short"})", &ErrInput, "input error: display name too short"},
      {401, R"({"error":"token expired"})", &ErrUnauthorized, "unauthorized error: token expired"},
      {403, R"({"error":"not yours"})", &ErrForbidden, "forbidden error: not yours"},
      {404, "", &ErrNotFound,
       "not found error: failed to unmarshal error response: unexpected end of JSON input (body: )"},
      {500, "{}", &ErrNon200Response, "non 200 response error: unknown API error (status 500) (body: {})"},
      {502, R"({"error":""})", &ErrNon200Response,
       R"(non 200 response error: unknown API error (status 502) (body: {"error":""}))"},
      {409, "[1]", &ErrNon200Response, ""},
  };
  // Selects the row to serve. It is set before each request, and requests go one at a time, so the
  // handler and the loop agree on the case.
  std::atomic<size_t> current{0};
  ScriptedServer srv([&](const httplib::Request&, httplib::Response& res) {
    const Case& c = cases[current];
    res.status = c.status;
    res.set_content(c.body, "application/json");
  });
  auto client = MustClient(srv.Url());
  for (size_t i = 0; i < cases.size(); ++i) {
    current = i;
    const Case& c = cases[i];
    std::string got;
    Reply r = client->DoRequest("GET", "/v1/thing", {}, {}, JsonTarget(got));
    ASSERT_FALSE(r.ok()) << c.status;
    ASSERT_TRUE(r.response) << "an error answer still comes with its response";
    EXPECT_EQ(r.response->StatusCode, c.status);
    EXPECT_EQ(r.response->Body, c.body);
    EXPECT_TRUE(r.error->Is(*c.kind)) << r.error->Message();
    if (!c.want.empty()) {
      EXPECT_EQ(r.error->Message(), c.want);
    } else {
      EXPECT_TRUE(r.error->Message().starts_with("non 200 response error: failed to unmarshal error response: "))
          << r.error->Message();
      EXPECT_TRUE(r.error->Message().ends_with("(body: [1])")) << r.error->Message();
    }
  }
}

TEST(ClientTest, SuccessBodiesAndTargets) {
  ScriptedServer srv([](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/v1/empty") {
      res.status = 204;
      return;
    }
    Json(res, 200, R"({"id":"7","displayName":"Ada"})");
  });
  auto client = MustClient(srv.Url());

  // Without a target the body is not decoded, so an empty 204 answer is a success.
  Reply plain = client->DoRequest("DELETE", "/v1/empty");
  EXPECT_TRUE(plain.ok());
  ASSERT_TRUE(plain.response);
  EXPECT_EQ(plain.response->StatusCode, 204);

  User user;
  Reply empty = client->DoRequest("GET", "/v1/empty", {}, {}, JsonTarget(user));
  // The same answer fails once a target asks for JSON. The response is still attached, so the
  // caller can see that the server itself reported success.
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error->Message(), "unexpected end of JSON input");
  EXPECT_TRUE(empty.response);

  Reply decoded = client->DoRequest("GET", "/v1/user", {}, {}, JsonTarget(user));
  // The text after the assertion is evaluated only when it fails, so error is not dereferenced on
  // success.
  ASSERT_TRUE(decoded.ok()) << decoded.error->Message();
  // The server sends the ID as the string "7"; decoding turns it into a number.
  EXPECT_EQ(user.ID, 7);
  EXPECT_EQ(user.DisplayName, "Ada");
  EXPECT_FALSE(srv.Requests().back().has_content_type);
  EXPECT_EQ(srv.Requests().back().authorization, "") << "signed out: no bearer";
}

TEST(ClientTest, BodiesHeadersAndUnencodableBodies) {
  ScriptedServer srv([](const httplib::Request&, httplib::Response& res) { Json(res, 200, "{}"); });
  auto client = MustClient(srv.Url());

  // The lower-case content-type must replace the JSON default and not be sent next to it, so names
  // have to match regardless of case.
  const HeaderMap headers = {{"x-trace", "t1"}, {"content-type", "application/merge-patch+json"}};
  Reply sent = client->DoRequest("PATCH", "/v1/thing", JsonBody(CreateBranchProps{"beta", ""}), headers);
  ASSERT_TRUE(sent.ok());
  auto seen = srv.Requests();
  ASSERT_EQ(seen.size(), 1U);
  EXPECT_EQ(seen[0].method, "PATCH");
  EXPECT_EQ(seen[0].body, R"({"name":"beta","password":""})");
  EXPECT_EQ(seen[0].content_type, "application/merge-patch+json") << "a caller's header wins";
  EXPECT_EQ(headers.size(), 2U);

  // JSON has no form for NaN, so encoding fails. That happens before any connection is used: there
  // is no response, and the request count stays at one.
  Reply nan = client->DoRequest("POST", "/v1/thing", JsonBody(std::nan("")));
  ASSERT_FALSE(nan.ok());
  EXPECT_FALSE(nan.response);
  EXPECT_TRUE(nan.error->Is(ErrJSONDataParsing));
  EXPECT_TRUE(nan.error->Message().starts_with("json data parsing error: ")) << nan.error->Message();
  EXPECT_EQ(srv.Requests().size(), 1U) << "nothing is sent for a body that cannot be encoded";
}

// Answers with a status line and headers, then closes before the promised body.
class TruncatingServer {
 public:
  TruncatingServer() {
    // Port 0 lets the system choose a free port. LocalAddress then reads the actual one into
    // port_, which Url needs.
    auto listener = net::sockets::ListenLoopback(0, 1);
    EXPECT_TRUE(listener) << listener.error().Message();
    if (!listener) return;
    listener_ = std::move(*listener);
    std::string ip;
    net::sockets::LocalAddress(listener_.Get(), ip, port_);
    thread_ = std::jthread([this](std::stop_token stop) {
      // Accept is tried in short rounds so that the loop notices a stop request even if no client
      // ever connects; otherwise joining the thread would hang.
      net::sockets::UniqueSocket c;
      while (!stop.stop_requested() && !c.Valid()) c = net::sockets::Accept(listener_.Get(), 50);
      if (!c.Valid()) return;
      char buf[4096];
      (void)net::sockets::Receive(c.Get(), buf);
      // Promises 100 bytes but sends four, so the client receives complete headers and then loses
      // the connection inside the body.
      const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"a\"";
      (void)net::sockets::Send(c.Get(), head);
    });
  }
  [[nodiscard]] std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  net::sockets::UniqueSocket listener_;
  int port_ = 0;
  std::jthread thread_;  // stopped and joined before the listener closes
};

// Separates two failures: no connection at all gives ErrRequestFailed, while an answer that breaks
// off gives ErrResponseFailed. In both cases the response stays empty, so a partial body is never
// handed out.
TEST(ClientTest, TransportAndReadFailures) {
  auto dead = MustClient("http://127.0.0.1:1");
  Reply refused = dead->DoRequest("GET", "/v1/x");
  ASSERT_FALSE(refused.ok());
  EXPECT_FALSE(refused.response);
  EXPECT_TRUE(refused.error->Is(ErrRequestFailed));

  TruncatingServer srv;
  auto client = MustClient(srv.Url());
  Reply cut = client->DoRequest("GET", "/v1/x");
  ASSERT_FALSE(cut.ok());
  EXPECT_FALSE(cut.response);
  EXPECT_TRUE(cut.error->Is(ErrResponseFailed)) << cut.error->Message();
  EXPECT_TRUE(cut.error->Message().starts_with("response failed: ")) << cut.error->Message();
}

// --- renewal ---------------------------------------------------------------------------

TEST(ClientTest, SignedRequestRenewsOnceAndResendsOnce) {
  // While false, the server accepts A2 and the resend succeeds. Once true, even the renewed token
  // is refused.
  std::atomic<bool> resend_also_401{false};
  ScriptedServer srv([&](const httplib::Request& req, httplib::Response& res) {
    const std::string auth = req.get_header_value("Authorization");
    if (req.path == "/v1/auth/login") return Json(res, 200, kFirstAuth);
    if (req.path == "/v1/auth/token") {
      return Json(res, 200, R"({"scope":"user","scopeId":"42","accessToken":"A2","refreshToken":"R2"})");
    }
    if (auth == "Bearer A2" && !resend_also_401) return Json(res, 200, R"({"id":"42"})");
    Json(res, 401, R"({"error":"token expired"})");
  });
  auto client = MustClient(srv.Url());
  SignIn(*client);

  User user;
  Reply r = client->DoRequest("GET", "/v1/user/42", {}, {}, JsonTarget(user));
  ASSERT_TRUE(r.ok()) << r.error->Message();
  EXPECT_EQ(user.ID, 42);
  auto seen = srv.Requests();
  // Login, the refused request with A1, the renewal with R1, and the resend with A2, in that
  // order.
  ASSERT_EQ(seen.size(), 4U);
  EXPECT_EQ(seen[1].target, "/v1/user/42");
  EXPECT_EQ(seen[1].authorization, "Bearer A1");
  EXPECT_EQ(seen[2].target, "/v1/auth/token");
  EXPECT_EQ(seen[2].authorization, "Bearer R1");
  EXPECT_EQ(seen[3].target, "/v1/user/42");
  EXPECT_EQ(seen[3].authorization, "Bearer A2");
  EXPECT_EQ(client->GetAuth()->RefreshToken, "R2") << "the renewed token is kept";

  // A 401 on the resend is reported as it is: no second renewal.
  resend_also_401 = true;
  // Signing in again needs a Logout first, because the client is still signed in with A2. The new
  // login puts A1 and R1 back.
  ASSERT_TRUE(client->Logout());
  SignIn(*client);
  // Counted after the login, so the difference below holds only what the one call sent.
  const size_t before = srv.Requests().size();
  Reply again = client->DoRequest("POST", "/v1/thing", JsonBody(CreateBranchProps{"main", ""}));
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(again.error->Is(ErrUnauthorized));
  EXPECT_EQ(again.error->Message(), "unauthorized error: token expired");
  seen = srv.Requests();
  ASSERT_EQ(seen.size() - before, 3U) << "request, one renewal, one resend";
  EXPECT_EQ(seen[before + 1].target, "/v1/auth/token");
  EXPECT_EQ(seen[before + 2].body, R"({"name":"main","password":""})") << "the resend carries the same body";
  // The renewal itself succeeded, so a refused resend does not end the sign-in.
  EXPECT_TRUE(client->IsAuthenticated());
}

// A bearer passed by the caller replaces the client's own token. Renewing the client's token could
// not repair it, so the 401 is returned at once and the stored A1 stays as it was.
TEST(ClientTest, CallerSuppliedAuthorizationIsNeverRenewed) {
  ScriptedServer srv([](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/v1/auth/login") return Json(res, 200, kFirstAuth);
    Json(res, 401, R"({"error":"bad session"})");
  });
  auto client = MustClient(srv.Url());
  SignIn(*client);
  Reply r = client->DoRequest("GET", "/v1/online/apps/1/clients/server-queue", {}, {{"authorization", "Bearer CST"}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error->Message(), "unauthorized error: bad session");
  auto seen = srv.Requests();
  ASSERT_EQ(seen.size(), 2U) << "no renewal";
  EXPECT_EQ(seen[1].authorization, "Bearer CST");
  EXPECT_EQ(client->GetAuth()->AccessToken, "A1");
}

TEST(ClientTest, FailedRenewalSignsOutAndReportsTheRenewal) {
  // 401 makes the server refuse the renewal; any other value makes it answer 200 with broken JSON.
  // Both must end the sign-in.
  std::atomic<int> token_status{401};
  ScriptedServer srv([&](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/v1/auth/login") return Json(res, 200, kFirstAuth);
    if (req.path == "/v1/auth/token") {
      if (token_status == 401) return Json(res, 401, R"({"error":"refresh token revoked"})");
      return Json(res, 200, "{broken");
    }
    Json(res, 401, R"({"error":"token expired"})");
  });
  auto client = MustClient(srv.Url());
  SignIn(*client);
  Reply r = client->DoRequest("GET", "/v1/user/42");
  ASSERT_FALSE(r.ok());
  // The error and the response come from different requests: the error describes the failed
  // renewal, while the response is the refused original.
  EXPECT_EQ(r.error->Message(), "unauthorized error: refresh token revoked");
  ASSERT_TRUE(r.response);
  EXPECT_EQ(r.response->Body, R"({"error":"token expired"})") << "the first 401 comes back";
  EXPECT_FALSE(client->IsAuthenticated());
  EXPECT_EQ(srv.Requests().size(), 3U) << "no resend after a failed renewal";

  token_status = 200;
  // Works without a Logout because the failed renewal has already signed the client out.
  SignIn(*client);
  Reply garbled = client->DoRequest("GET", "/v1/user/42");
  ASSERT_FALSE(garbled.ok());
  EXPECT_TRUE(garbled.error->Message().starts_with("failed to unmarshal refresh response: "))
      << garbled.error->Message();
  EXPECT_EQ(garbled.error->Message().find("R1"), std::string::npos);
  EXPECT_FALSE(client->IsAuthenticated());
}

TEST(ClientTest, RenewalWithoutANewRefreshTokenCannotRenewAgain) {
  ScriptedServer srv([](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/v1/auth/login") return Json(res, 200, kFirstAuth);
    // The answer has no refresh token. The new sign-in replaces the old one as a whole, so R1 is
    // not carried over and the second renewal has nothing to send.
    Json(res, 200, R"({"scope":"user","scopeId":"42","accessToken":"A2"})");
  });
  auto client = MustClient(srv.Url());
  SignIn(*client);
  ASSERT_TRUE(client->RenewAccessToken().ok());
  EXPECT_EQ(client->GetAuth()->AccessToken, "A2");
  Reply again = client->RenewAccessToken();
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error->Message(), "no refresh token in the authentication");
  EXPECT_TRUE(client->IsAuthenticated()) << "the early refusal keeps the sign-in";
}

// Blocks handlers until released, counting who waits.
class Gate {
 public:
  // Counts itself in and wakes WaitFor before it waits, so the test learns that the handler is
  // being held. Once the gate is open it stays open, and later arrivals pass straight through.
  void Arrive() {
    std::unique_lock lock(mu_);
    ++arrived_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_; });
  }
  // Also returns at once if n arrivals came earlier, so the test cannot miss them.
  void WaitFor(int n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return arrived_ >= n; });
  }
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    // Everyone is woken because one condition variable serves both kinds of waiter, and several
    // handlers may be held.
    cv_.notify_all();
  }

 private:
  // Guards arrived_ and open_; both waits test their condition under it.
  std::mutex mu_;
  std::condition_variable cv_;
  int arrived_ = 0;
  bool open_ = false;
};

TEST(ClientTest, TwoRequestsMeetingA401RenewOneAfterTheOther) {
  Gate both_refused;
  std::mutex mu;
  // Starts at 1 because the login handed out A1 and R1, so the renewals produce pairs 2 and 3.
  int issued = 1;
  ScriptedServer srv([&](const httplib::Request& req, httplib::Response& res) {
    const std::string auth = req.get_header_value("Authorization");
    if (req.path == "/v1/auth/login") return Json(res, 200, kFirstAuth);
    if (req.path == "/v1/auth/token") {
      std::lock_guard lock(mu);
      const int n = ++issued;
      // Doubled braces come out as single ones in the JSON, and {0} puts the same number into both
      // tokens.
      return Json(res, 200,
                  fmt::format(R"({{"scope":"user","scopeId":"42","accessToken":"A{0}","refreshToken":"R{0}"}})", n));
    }
    if (auth == "Bearer A1") {
      both_refused.Arrive();  // both requests hold the old token before either is refused
      return Json(res, 401, R"({"error":"token expired"})");
    }
    Json(res, 200, "{}");
  });
  auto client = MustClient(srv.Url());
  SignIn(*client);
  // Sized in advance so that each thread writes to an element of its own without a lock.
  std::vector<Reply> replies(2);
  {
    // Both threads are joined at the end of the block, so the replies are complete before the loop
    // reads them.
    std::jthread a([&] { replies[0] = client->DoRequest("GET", "/v1/a"); });
    std::jthread b([&] { replies[1] = client->DoRequest("GET", "/v1/b"); });
    // Opening the gate earlier could let one request renew before the other had sent A1, and then
    // there would be only one renewal.
    both_refused.WaitFor(2);
    both_refused.Open();
  }
  for (const Reply& r : replies) EXPECT_TRUE(r.ok()) << r.error->Message();
  auto renewals = srv.RequestsTo("/v1/auth/token");
  // Each refused request makes its own renewal, one at a time. The first turns R1 into pair 2, the
  // second turns R2 into pair 3, so the client ends with A3.
  ASSERT_EQ(renewals.size(), 2U);
  EXPECT_EQ(renewals[0].authorization, "Bearer R1");
  EXPECT_EQ(renewals[1].authorization, "Bearer R2") << "the second renewal uses the token the first obtained";
  EXPECT_EQ(client->GetAuth()->AccessToken, "A3");
}

TEST(ClientTest, AnOpenRequestLetsOthersThrough) {
  Gate slow;
  ScriptedServer srv([&](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/v1/auth/login") return Json(res, 200, kFirstAuth);
    if (req.path == "/v1/slow") slow.Arrive();
    Json(res, 200, "{}");
  });
  auto client = MustClient(srv.Url());
  SignIn(*client);
  Reply slow_reply;
  // Set after DoRequest returns and read by the test while the thread runs, hence atomic.
  // slow_reply itself is read only after the join.
  std::atomic<bool> slow_returned{false};
  std::jthread held([&] {
    slow_reply = client->DoRequest("GET", "/v1/slow");
    slow_returned = true;
  });
  // Makes sure that the slow request has reached the server before the fast one starts; otherwise
  // the two might not overlap.
  slow.WaitFor(1);
  // The slow request holds the read lock; these pass while it is open.
  Reply fast = client->DoRequest("GET", "/v1/fast");
  EXPECT_TRUE(fast.ok());
  EXPECT_TRUE(client->GetAuth());
  EXPECT_FALSE(slow_returned) << "the slow request is still open";
  // Must come before the join, because the held thread cannot finish until its handler is
  // released.
  slow.Open();
  held.join();
  EXPECT_TRUE(slow_reply.ok());
}

// The callback is held open in the middle of a renewal. If the client kept its lock during the
// callback, the GetAuth and DoRequest calls below would hang.
TEST(ClientTest, ASlowSaveOfTheRenewedTokenHoldsNoOtherCall) {
  ScriptedServer srv([&](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/v1/auth/login") return Json(res, 200, kFirstAuth);
    if (req.path == "/v1/auth/token") {
      return Json(res, 200, R"({"scope":"user","scopeId":"42","accessToken":"A2","refreshToken":"R2"})");
    }
    Json(res, 200, "{}");
  });
  auto client = MustClient(srv.Url());
  SignIn(*client);
  Gate keyring;  // a keyring that waits for the user to unlock it
  std::vector<std::string> saved;
  client->SetOnRefreshTokenRenewed([&](const std::string& token) {
    keyring.Arrive();
    saved.push_back(token);
  });
  std::jthread renewal([&] { EXPECT_TRUE(client->RenewAccessToken().ok()); });
  // From here on the renewal is known to be inside the callback, so the checks that follow run
  // while the save is still unfinished.
  keyring.WaitFor(1);
  EXPECT_EQ(client->GetAuth()->AccessToken, "A2") << "the new sign-in is in place while it is saved";
  EXPECT_TRUE(client->DoRequest("GET", "/v1/other").ok());
  keyring.Open();
  renewal.join();
  // Read only after the join, so saved needs no lock. Exactly one call with the new token is
  // expected.
  EXPECT_EQ(saved, std::vector<std::string>{"R2"});
  // The callback refers to keyring and saved, which were declared after client and are destroyed
  // before it, so it is removed first.
  client->SetOnRefreshTokenRenewed({});
}

}  // namespace
}  // namespace orv::api
