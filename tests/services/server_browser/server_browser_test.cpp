// The server browser on a scripted account API: what it sends, in which
// order, and what it refuses before sending anything.
#include <gtest/gtest.h>

#include "api/scripted_server.h"
#include "services/server_browser/server_browser_service.h"

namespace orv {
namespace {

using testing::Json;
using testing::ScriptedServer;

// Checks the server browser's requests against a scripted server, including the bearer token that
// each one carries. Queue calls need a client session token, which is fetched with the account's
// token first, while listing sessions uses the account's token directly. Tests sign in themselves,
// so one of them can also show what happens before that. Sent turns the requests into lines of
// text in the order of arrival.
class ServerBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto api = api::NewApiClient(srv_.Url());
    ASSERT_TRUE(api) << api.error().Message();
    api_ = std::move(*api);
  }
  void SignIn() { ASSERT_TRUE(api_->Client.Login("p@x.test", "pw", false)); }
  // Logins are dropped and each request becomes method, target and authorization. Without an
  // authorization the line ends in a space, which the expected text must contain too.
  std::vector<std::string> Sent() {
    std::vector<std::string> out;
    for (const auto& r : srv_.Requests()) {
      if (r.target != "/v1/auth/login") out.push_back(r.method + " " + r.target + " " + r.authorization);
    }
    return out;
  }

  // Atomic because the test sets it while the server's handler reads it on another thread. It is
  // declared before the server, so it also outlives the handler.
  std::atomic<int> token_status_{200};
  ScriptedServer srv_{[this](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/v1/auth/login") {
      return Json(res, 200, R"({"scope":"user","scopeId":"7","accessToken":"A1","refreshToken":"R1"})");
    }
    if (req.path == "/v1/online/apps/1/clients/token") {
      if (token_status_ != 200) return Json(res, token_status_, R"({"error":"no session for you"})");
      return Json(res, 200, R"({"clientSessionToken":"CST"})");
    }
    if (req.path == "/v1/online/apps/1/servers/sessions") {
      if (!req.has_header("Authorization")) return Json(res, 401, R"({"error":"sign in first"})");
      return Json(res, 200, R"([{"serverId":"101","label":"NA #1","region":1}])");
    }
    // This answer is fixed: it does not follow the joins and leaves that a test sends.
    if (req.path == "/v1/online/apps/1/clients/server-queue" && req.method == "GET") {
      return Json(res, 200,
                  R"({"accepted":{"appID":"0"},"pending":[{"appID":"1","serverId":"101","serverLabel":"NA #1",)"
                  R"("serverQueueSize":3,"serverQueuePosition":2}]})");
    }
    // Joining, leaving and deleting end up here and succeed with an empty object.
    Json(res, 200, "{}");
  }};
  std::unique_ptr<api::ApiClient> api_;
};

TEST_F(ServerBrowserTest, ServerIdThatIsNoNumberSendsNothing) {
  SignIn();
  ServerBrowserService svc(*api_);
  // Both calls run while the list is built, before the first check.
  for (const auto& s : {svc.JoinServerQueue(1, "abc"), svc.LeaveServerQueue(1, "abc")}) {
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().Message(), "parsing \"abc\": invalid syntax");
  }
  // Twenty nines are well formed but exceed any 64-bit integer, so the message differs from the
  // one for "abc".
  EXPECT_EQ(svc.JoinServerQueue(1, "99999999999999999999").error().Message(),
            "parsing \"99999999999999999999\": value out of range");
  // The ID is parsed before the token is fetched, so a bad one costs no request at all.
  EXPECT_TRUE(Sent().empty()) << "not even a token request";
}

TEST_F(ServerBrowserTest, FirstQueueCallFetchesTheTokenLaterOnesReuseIt) {
  SignIn();
  ServerBrowserService svc(*api_);
  ASSERT_TRUE(svc.JoinServerQueue(1, "101"));
  auto state = svc.GetServerQueueState(1);
  ASSERT_TRUE(state) << state.error().Message();
  ASSERT_EQ(state->Pending.size(), 1U);
  EXPECT_EQ(state->Pending[0].ServerQueuePosition, 2);
  ASSERT_TRUE(svc.LeaveServerQueue(1, "101"));
  ASSERT_TRUE(svc.LeaveAllServerQueues(1));
  // Four queue calls need one token request. That request carries the account's token A1, and the
  // later ones carry the session token CST.
  EXPECT_EQ(Sent(), (std::vector<std::string>{
                        "POST /v1/online/apps/1/clients/token Bearer A1",
                        "POST /v1/online/apps/1/clients/server-queue/101/join Bearer CST",
                        "GET /v1/online/apps/1/clients/server-queue Bearer CST",
                        "POST /v1/online/apps/1/clients/server-queue/101/leave Bearer CST",
                        "DELETE /v1/online/apps/1/clients/server-queue Bearer CST",
                    }));
}

TEST_F(ServerBrowserTest, FailedTokenRequestEndsTheQueueCall) {
  SignIn();
  // Set before the first queue call, because a token that had already been fetched would be
  // reused.
  token_status_ = 403;
  ServerBrowserService svc(*api_);
  auto state = svc.GetServerQueueState(1);
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error().Message(), "forbidden error: no session for you");
  EXPECT_TRUE(state.error().Is(api::ErrForbidden));
  EXPECT_EQ(svc.LeaveAllServerQueues(1).error().Message(), "forbidden error: no session for you");
  // A failed token request is not remembered: the second call asks for a token again, and neither
  // call goes on to the queue.
  EXPECT_EQ(Sent().size(), 2U) << "two token requests, no queue request";
}

TEST_F(ServerBrowserTest, ListingNeedsNoTokenAndPassesTheApisAnswerOn) {
  ServerBrowserService svc(*api_);
  auto signed_out = svc.ListServerSessions(1);
  ASSERT_FALSE(signed_out);
  // The text after the prefix comes from the server's answer, so the client sent the request
  // without a login instead of refusing it itself.
  EXPECT_EQ(signed_out.error().Message(), "unauthorized error: sign in first");
  SignIn();
  auto sessions = svc.ListServerSessions(1);
  ASSERT_TRUE(sessions) << sessions.error().Message();
  ASSERT_EQ(sessions->size(), 1U);
  EXPECT_EQ((*sessions)[0].ServerID, "101");
  // The first line ends in a space because no token was sent. Neither line is a token request, so
  // listing works without a client session.
  EXPECT_EQ(Sent(), (std::vector<std::string>{"GET /v1/online/apps/1/servers/sessions ",
                                              "GET /v1/online/apps/1/servers/sessions Bearer A1"}));
}

}  // namespace
}  // namespace orv
