/*
 * Drives the user, publisher and online API clients against an HTTP server running in the test
 * process, and checks both the request that leaves and the value or error that comes back. A test
 * loads replies into EndpointServer, builds a client on its URL, usually signs in, makes calls and
 * compares the last recorded request with an expected method, target and body. Calls that must
 * fail locally are checked by comparing request counts or by finding the log unchanged. State
 * builds up within a test, since replies, refusals, sign-in and session tokens carry over from one
 * step to the next, so the order of steps matters.
 */
#include <gtest/gtest.h>

#include "api/api_client.h"
#include "api/scripted_server.h"

namespace orv::api {
namespace {

using testing::Json;
using testing::ScriptedServer;

// A server that signs in with the given scope and answers every other
// request from a table of bodies by path (an empty object otherwise).
class EndpointServer {
 public:
  // The scope goes into the login reply, which lets a test sign in as something other than a user
  // and reach the scope checks.
  explicit EndpointServer(std::string scope = "user")
      : srv_([this, scope](const httplib::Request& req, httplib::Response& res) {
          // Login is answered before the tables are consulted, so Answer and Refuse have no effect
          // on this path. The scopeId of 42 is the number that later shows up in the /v1/user/42
          // paths.
          if (req.path == "/v1/auth/login") {
            return Json(res, 200,
                        R"({"scope":")" + scope + R"(","scopeId":"42","accessToken":"A1","refreshToken":"R1"})");
          }
          // The handler and the test body may run on different threads, so the lock covers both
          // table lookups and the sending of the reply.
          std::lock_guard lock(mu_);
          // Refusals are looked up first, so a refused path stays refused even if it also has a
          // body. The key is the path without the method, so a GET and a PUT to the same path get
          // the same reply.
          if (auto it = status_.find(req.path); it != status_.end()) return Json(res, it->second, R"({"error":"no"})");
          auto it = bodies_.find(req.path);
          Json(res, 200, it == bodies_.end() ? "{}" : it->second);
        }) {}
  // Can be called between requests to change a reply; a second call for the same path replaces the
  // first body.
  void Answer(const std::string& path, std::string body) {
    std::lock_guard lock(mu_);
    bodies_[path] = std::move(body);
  }
  // Lasts for the life of the server, since nothing removes an entry. A test should therefore
  // refuse a path only after the steps that need it to succeed.
  void Refuse(const std::string& path, int status) {
    std::lock_guard lock(mu_);
    status_[path] = status;
  }
  ScriptedServer& srv() { return srv_; }

 private:
  std::mutex mu_;
  std::map<std::string, std::string> bodies_;
  std::map<std::string, int> status_;
  // Declared last so that it is built after the mutex and the tables and destroyed before them,
  // because its handler reaches them through this.
  ScriptedServer srv_;
};

std::unique_ptr<ApiClient> MustApi(const std::string& base) {
  auto api = NewApiClient(base);
  EXPECT_TRUE(api) << api.error().Message();
  return std::move(*api);
}

// Just whether a call worked.
template <class T>
Status Outcome(const Result<T>& r) {
  // Dropping the value turns results of different types into one Status type, so they can share a
  // vector or a table of calls.
  if (r) return {};
  return Fail(r.error());
}

// The target is compared in its encoded form, so expected paths contain escapes such as %2F.
struct Expected {
  std::string method, target, body;
};

// Looks only at the newest request, so call it before sending another one. The assertion on an
// empty log protects back(), but it leaves only this helper and the calling test carries on.
void ExpectLast(ScriptedServer& srv, const Expected& want, const std::string& what) {
  auto seen = srv.Requests();
  ASSERT_FALSE(seen.empty()) << what;
  EXPECT_EQ(seen.back().method, want.method) << what;
  EXPECT_EQ(seen.back().target, want.target) << what;
  EXPECT_EQ(seen.back().body, want.body) << what;
}

TEST(UserClientTest, PathsMethodsAndBodies) {
  EndpointServer es;
  es.Answer("/v1/user/42", R"({"id":"42","displayName":"Ada"})");
  es.Answer("/v1/user/42/emails", R"([{"email":"a@b.c","userId":"42","isValidated":true}])");
  es.Answer("/v1/user/42/publishers", R"([{"id":"3","name":"Other"},{"id":"1","name":"Orvanta"}])");
  es.Answer("/v1/user/42/apps/1/branches", R"([{"appId":"1","name":"main"}])");
  es.Answer("/v1/user/42/apps/1/leases/token", R"({"token":"lease-1"})");
  auto api = MustApi(es.srv().Url());
  UserClient& u = api->User;

  // Account creation and password reset run before the login on purpose: CreateUser is refused
  // once a session exists, as shown further down.
  ASSERT_TRUE(u.CreateUser({"a@b.c", "Ada", "pw"}));
  ExpectLast(es.srv(), {"PUT", "/v1/user/create", R"({"email":"a@b.c","displayName":"Ada","password":"pw"})"},
             "create");
  EXPECT_EQ(es.srv().Requests().back().authorization, "") << "signed out: no bearer";
  ASSERT_TRUE(u.ResetUserPassword("a@b.c"));
  ExpectLast(es.srv(), {"POST", "/v1/user/reset-password", R"({"email":"a@b.c"})"}, "reset");

  ASSERT_TRUE(api->Client.Login("a@b.c", "pw", true));
  auto created = u.CreateUser({"x@b.c", "X", "pw"});
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().Message(), "you are authenticated");
  // The newest request is still the login, which proves that the refused CreateUser sent nothing.
  ExpectLast(es.srv(), {"POST", "/v1/auth/login", R"({"email":"a@b.c","password":"pw","rememberLogin":true})"},
             "nothing sent while signed in");

  auto user = u.GetUser();
  ASSERT_TRUE(user) << user.error().Message();
  EXPECT_EQ(user->DisplayName, "Ada");
  ExpectLast(es.srv(), {"GET", "/v1/user/42", ""}, "get");
  EXPECT_EQ(es.srv().Requests().back().authorization, "Bearer A1");

  auto pubs = u.ListUserPublishers();
  ASSERT_TRUE(pubs);
  ASSERT_EQ(pubs->size(), 2U);
  // The server lists id 3 before id 1, so finding 1 at index 1 shows that the order is kept and
  // that string ids are parsed into numbers.
  EXPECT_EQ((*pubs)[1].ID, 1);
  auto branches = u.ListAppBranches(1);
  ASSERT_TRUE(branches);
  ExpectLast(es.srv(), {"GET", "/v1/user/42/apps/1/branches", ""}, "branches");
  EXPECT_EQ(branches->at(0).Name, "main");
  auto lease = u.GetAppLeaseToken(1);
  ASSERT_TRUE(lease);
  EXPECT_EQ(*lease, "lease-1");
  ExpectLast(es.srv(), {"POST", "/v1/user/42/apps/1/leases/token", ""}, "lease");

  const std::vector<std::pair<std::function<Status()>, Expected>> calls = {
      {[&] { return u.ValidateUserEmail("tok"); }, {"POST", "/v1/user/42/emails/validate", R"({"token":"tok"})"}},
      {[&] { return u.UpdateUser({.DisplayName = "Bea"}); }, {"PATCH", "/v1/user/42", R"({"displayName":"Bea"})"}},
      {[&] { return u.CreateUserEmail("n@b.c"); }, {"PUT", "/v1/user/42/emails", R"({"email":"n@b.c"})"}},
      {[&] { return u.RemoveUserEmail("a/b@x.c"); }, {"DELETE", "/v1/user/42/emails/a%2Fb@x.c", ""}},
      {[&] { return u.RemoveUserEmail(".."); }, {"DELETE", "/v1/user/42/emails/%2E%2E", ""}},
      {[&] { return u.UpdateUserPrimaryEmail("a b@x.c"); }, {"POST", "/v1/user/42/emails/a%20b@x.c/primary", ""}},
      {[&] { return u.ResendEmailValidationEmail("a@b.c"); },
       {"POST", "/v1/user/42/emails/a@b.c/resend-validation", ""}},
  };
  for (const auto& [call, want] : calls) {
    auto s = call();
    ASSERT_TRUE(s) << want.target << ": " << s.error().Message();
    ExpectLast(es.srv(), want, want.target);
  }
}

TEST(UserClientTest, GuardsSendNothing) {
  // The empty string stands for the signed-out round, where no login is made; the other round
  // signs in with a scope the user calls do not accept.
  for (const std::string scope : {"", "publisher"}) {
    EndpointServer es(scope.empty() ? "user" : scope);
    auto api = MustApi(es.srv().Url());
    if (!scope.empty()) {
      ASSERT_TRUE(api->Client.Login("a@b.c", "pw", true));
    }
    // Counted after the login so that its own request does not look like one that slipped past a
    // guard.
    const size_t before = es.srv().Requests().size();
    const std::string want = scope.empty() ? "you are not authenticated" : "incorrect authentication scope";
    const Error& kind = scope.empty() ? ErrNotAuthenticated : ErrIncorrectScope;
    // Six calls return a Status directly; the five below return values and go through Outcome.
    // Even an empty update must meet the guard first and give the same error as the rest.
    std::vector<Status> results = {api->User.ValidateUserEmail("t"),      api->User.UpdateUser({}),
                                   api->User.CreateUserEmail("a"),        api->User.RemoveUserEmail("a"),
                                   api->User.UpdateUserPrimaryEmail("a"), api->User.ResendEmailValidationEmail("a")};
    results.push_back(Outcome(api->User.GetUser()));
    results.push_back(Outcome(api->User.ListUserEmails()));
    results.push_back(Outcome(api->User.ListUserPublishers()));
    results.push_back(Outcome(api->User.ListAppBranches(1)));
    results.push_back(Outcome(api->User.GetAppLeaseToken(1)));
    for (const Status& s : results) {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().Message(), want);
      EXPECT_TRUE(s.error().Is(kind));
    }
    EXPECT_EQ(es.srv().Requests().size(), before) << scope;
  }
}

TEST(UserClientTest, ListUserEmailsPrintsWhatItGot) {
  EndpointServer es;
  es.Answer("/v1/user/42/emails", R"([{"email":"a@b.c","userId":"42","isValidated":true}])");
  auto api = MustApi(es.srv().Url());
  ASSERT_TRUE(api->Client.Login("a@b.c", "pw", true));
  ::testing::internal::CaptureStdout();
  auto emails = api->User.ListUserEmails();
  // The printed line holds the raw body followed by the parsed list, with each entry's fields in
  // braces. Reading the output also ends the capture, so it comes before any assertion that could
  // leave the test.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Got user emails: [{\"email\":\"a@b.c\",\"userId\":\"42\",\"isValidated\":true}] [{a@b.c 42 true}]\n");
  ASSERT_TRUE(emails);
  EXPECT_EQ(emails->size(), 1U);

  es.Answer("/v1/user/42/emails", "[]");
  emails = api->User.ListUserEmails();
  ASSERT_TRUE(emails);
  EXPECT_TRUE(emails->empty());

  // Signed in against a server that then goes away: the line has an empty body.
  auto temporary = std::make_unique<EndpointServer>();
  auto orphan = MustApi(temporary->srv().Url());
  ASSERT_TRUE(orphan->Client.Login("a@b.c", "pw", true));
  // The client keeps its session and the old URL, so the sign-in guard passes and the failure
  // comes from the request itself.
  temporary.reset();
  ::testing::internal::CaptureStdout();
  auto failed = orphan->User.ListUserEmails();
  const std::string printed = ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().Is(ErrRequestFailed));
  // The space before the newline is the separator in front of the body, which is empty here.
  EXPECT_EQ(printed, "Error getting user emails: " + failed.error().Message() + " \n");
}

// The login here has the user scope, and the publisher calls still go through: unlike the user
// client, they do not check the scope locally.
TEST(PublisherClientTest, PathsMethodsAndBodies) {
  EndpointServer es;
  es.Answer("/v1/publisher/apps/1/addons", R"([{"id":"3","appId":"1","name":"OST"}])");
  es.Answer("/v1/publisher/apps/1/branches", R"([{"appId":"1","name":"main","appAddonIds":["3"]}])");
  es.Answer("/v1/publisher/apps/1/versions", "[]");
  es.Answer("/v1/publisher/apps/1/versions/7", R"({"id":"7","appId":"1","packageId":"p7","tags":["a"]})");
  es.Answer("/v1/publisher/apps/1/servers", R"({"serverId":"9","serverToken":"st-9"})");
  // App 2 is used for listing because replies are chosen by path alone, and the servers path of
  // app 1 already returns the single object that CreateServer expects.
  es.Answer("/v1/publisher/apps/2/servers", R"([{"id":"9","appId":"2","region":1,"config":{"a":1}}])");
  auto api = MustApi(es.srv().Url());
  ASSERT_TRUE(api->Client.Login("a@b.c", "pw", true));
  PublisherClient& p = api->Publisher;

  auto addons = p.ListAppAddons(1);
  ASSERT_TRUE(addons);
  EXPECT_EQ(addons->at(0).Name, "OST");
  auto branches = p.ListAppBranches(1);
  ASSERT_TRUE(branches);
  EXPECT_EQ(branches->at(0).AppAddonIDs, (JSONInt64Slice{3}));
  auto versions = p.ListRecentAppVersions(1);
  ASSERT_TRUE(versions);
  EXPECT_TRUE(versions->empty());
  auto version = p.GetAppVersion(1, 7);
  ASSERT_TRUE(version);
  EXPECT_EQ(version->PackageID, "p7");
  ExpectLast(es.srv(), {"GET", "/v1/publisher/apps/1/versions/7", ""}, "version");
  auto created = p.CreateServer(1, "EU 1", ServerRegionEUWest, {});
  ASSERT_TRUE(created);
  EXPECT_EQ(created->ServerID, "9");
  EXPECT_EQ(created->ServerToken, "st-9");
  // The region is sent as its number, 3 here, and an empty configuration as {} instead of being
  // left out.
  ExpectLast(es.srv(), {"PUT", "/v1/publisher/apps/1/servers", R"({"label":"EU 1","region":3,"config":{}})"}, "server");

  // Ids travel as JSON strings, so 1234 becomes "1234" and {3, -4} becomes ["3","-4"]. An empty
  // add-on list is sent as [], and the branch name my beta/2 is escaped to my%20beta%2F2.
  const std::vector<std::pair<std::function<Status()>, Expected>> calls = {
      {[&] {
         return p.CreateAppBranch(1, {"beta", "pw"});
       },
       {"PUT", "/v1/publisher/apps/1/branches", R"({"name":"beta","password":"pw"})"}},
      {[&] { return p.UpdateAppBranchPassword(1, "my beta/2", "new"); },
       {"PATCH", "/v1/publisher/apps/1/branches/my%20beta%2F2/password", R"({"password":"new"})"}},
      {[&] { return p.UpdateAppBranchVersion(1, "main", 1234); },
       {"PATCH", "/v1/publisher/apps/1/branches/main/version", R"({"versionId":"1234"})"}},
      {[&] { return p.UpdateAppBranchAppAddons(1, "main", {}); },
       {"PATCH", "/v1/publisher/apps/1/branches/main/app-addons", R"({"appAddonIds":[]})"}},
      {[&] {
         return p.UpdateAppBranchAppAddons(1, "main", {3, -4});
       },
       {"PATCH", "/v1/publisher/apps/1/branches/main/app-addons", R"({"appAddonIds":["3","-4"]})"}},
      {[&] { return Outcome(p.ListAllServers(2)); }, {"GET", "/v1/publisher/apps/2/servers", ""}},
  };
  for (const auto& [call, want] : calls) {
    auto s = call();
    ASSERT_TRUE(s) << want.target << ": " << s.error().Message();
    ExpectLast(es.srv(), want, want.target);
  }

  // An unencodable configuration value fails before anything is sent.
  const size_t before = es.srv().Requests().size();
  auto bad = p.CreateServer(1, "x", ServerRegionNAWest, {{"k", RawJson{"{not json"}}});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Is(ErrJSONDataParsing));
  EXPECT_EQ(es.srv().Requests().size(), before);
}

TEST(PublisherClientTest, SignedOutCallsGoWithoutBearerAndReportTheAnswer) {
  EndpointServer es;
  es.Refuse("/v1/publisher/apps/1/addons", 401);
  auto api = MustApi(es.srv().Url());
  auto r = api->Publisher.ListAppAddons(1);
  ASSERT_FALSE(r);
  // The text joins the error kind for status 401 with the "error" field of the server's reply,
  // which is "no".
  EXPECT_EQ(r.error().Message(), "unauthorized error: no");
  auto seen = es.srv().Requests();
  // Exactly one request: with no session to renew, the 401 leads to neither a refresh nor a second
  // try.
  ASSERT_EQ(seen.size(), 1U);
  EXPECT_EQ(seen[0].authorization, "");
}

TEST(OnlineClientTest, SessionTokensAndQueueCalls) {
  EndpointServer es;
  es.Answer("/v1/online/apps/1/servers/sessions", R"([{"serverId":"9","region":2,"metadata":{"playerCount":"4"}}])");
  es.Answer("/v1/online/apps/1/clients/token", R"({"clientSessionToken":"cst-1"})");
  es.Answer("/v1/online/apps/2/clients/token", R"({"clientSessionToken":""})");
  es.Answer("/v1/online/apps/1/clients/server-queue",
            R"({"accepted":{"appID":"1","serverId":"9","joinAt":5,"serverConnectionString":"h:1"},"pending":[]})");
  auto api = MustApi(es.srv().Url());
  OnlineClient& o = api->Online;

  // Without a stored token the queue calls fail at once.
  const std::vector<std::function<Status()>> queue_calls = {
      [&] { return o.JoinServerQueue(1, 9); },
      [&] { return Outcome(o.GetServerQueueState(1)); },
      [&] { return o.LeaveServerQueue(1, 9); },
      [&] { return o.LeaveAllServerQueues(1); },
  };
  for (const auto& call : queue_calls) {
    auto s = call();
    ASSERT_FALSE(s);
    // There is no suffix after the kind, because the error is made locally and no server text
    // exists to add.
    EXPECT_EQ(s.error().Message(), "unauthorized error");
    EXPECT_TRUE(s.error().Is(ErrUnauthorized));
  }
  EXPECT_TRUE(es.srv().Requests().empty());

  ASSERT_TRUE(api->Client.Login("a@b.c", "pw", true));
  auto sessions = o.ListServerSessions(1);
  ASSERT_TRUE(sessions);
  EXPECT_EQ(sessions->at(0).Metadata.at("playerCount"), "4");
  // This request is sent with the access token, and the token it returns is stored under the app
  // id, so app 2 still has none.
  auto token = o.InitClientSession(1);
  ASSERT_TRUE(token);
  EXPECT_EQ(*token, "cst-1");
  ExpectLast(es.srv(), {"POST", "/v1/online/apps/1/clients/token", ""}, "token");
  EXPECT_EQ(es.srv().Requests().back().authorization, "Bearer A1");
  EXPECT_TRUE(o.HasClientSessionToken(1));
  EXPECT_EQ(o.GetClientSessionToken(2), "");

  // Matched to queue_calls by index, so a change to the order or length of one list must be made
  // in the other.
  const std::vector<Expected> sent = {
      {"POST", "/v1/online/apps/1/clients/server-queue/9/join", ""},
      {"GET", "/v1/online/apps/1/clients/server-queue", ""},
      {"POST", "/v1/online/apps/1/clients/server-queue/9/leave", ""},
      {"DELETE", "/v1/online/apps/1/clients/server-queue", ""},
  };
  for (size_t i = 0; i < queue_calls.size(); ++i) {
    auto s = queue_calls[i]();
    ASSERT_TRUE(s) << sent[i].target << ": " << s.error().Message();
    ExpectLast(es.srv(), sent[i], sent[i].target);
    // Queue calls carry the app's session token instead of the access token A1 from the login.
    EXPECT_EQ(es.srv().Requests().back().authorization, "Bearer cst-1");
  }
  auto state = o.GetServerQueueState(1);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->Accepted.ServerID, 9);
  EXPECT_EQ(state->Accepted.QueuedAt, 5);

  // An empty token is stored, and still does not open the queue calls.
  ASSERT_TRUE(o.InitClientSession(2));
  EXPECT_FALSE(o.HasClientSessionToken(2));
  EXPECT_EQ(o.JoinServerQueue(2, 9).error().Message(), "unauthorized error");

  // A refused session token is reported at once: no renewal, token kept.
  es.Refuse("/v1/online/apps/1/clients/server-queue/9/join", 401);
  const size_t before = es.srv().Requests().size();
  auto refused = o.JoinServerQueue(1, 9);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(ErrUnauthorized));
  // One more request means the join itself and nothing else; a token refresh or a retry would have
  // raised the count further.
  EXPECT_EQ(es.srv().Requests().size(), before + 1);
  EXPECT_EQ(o.GetClientSessionToken(1), "cst-1");
  EXPECT_EQ(api->Client.GetAuth()->AccessToken, "A1");

  // The table outlives the sign-in.
  ASSERT_TRUE(api->Client.Logout());
  ASSERT_TRUE(api->Client.Login("b@b.c", "pw", true));
  // The second login uses another address, yet the token is still found: entries depend on the app
  // id and not on who is signed in.
  EXPECT_EQ(o.GetClientSessionToken(1), "cst-1");

  // A failed token request leaves the table as it was.
  es.Refuse("/v1/online/apps/1/clients/token", 403);
  auto failed = o.InitClientSession(1);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().Is(ErrForbidden));
  EXPECT_EQ(o.GetClientSessionToken(1), "cst-1");
}

}  // namespace
}  // namespace orv::api
