// The server manager on a scripted account API and a scripted hosting agent
// (one loopback server answers both): the requests it makes and the texts of
// every refusal.
#include <gtest/gtest.h>

#include "api/scripted_server.h"
#include "services/server_manager/server_manager_service.h"

namespace orv {
namespace {

using namespace std::chrono_literals;
using testing::Json;
using testing::ScriptedServer;

// Pins the exact requests ServerManagerService sends and the error texts it builds from the
// replies. One loopback server plays the account API and both agents: SetUp signs in and points A
// and B at it. A test scripts replies with Answer before it calls the service, the handler looks
// them up by method and path, and AgentRequests returns what arrived under /api/, agent logins
// included. The handler runs on the server's threads, so answers_ is touched only under mu_.
class ServerManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto api = api::NewApiClient(srv_.Url());
    ASSERT_TRUE(api) << api.error().Message();
    api_ = std::move(*api);
    ASSERT_TRUE(api_->Client.Login("staff@x.test", "pw", false));
    const std::string agent = srv_.Url().substr(std::string("http://").size());
    gardens_ = {.AddressA = agent, .AddressB = agent, .User = "gardener", .Password = "pw", .RequestTimeout = 5s};
  }
  // Answers by "METHOD path"; anything else: a refused login or an empty 200.
  void Answer(const std::string& what, int status, std::string body) {
    std::lock_guard lock(mu_);
    // Replaces an earlier answer for the same route, the defaults included.
    answers_[what] = {status, std::move(body)};
  }
  std::vector<testing::SeenRequest> AgentRequests() { return srv_.RequestsTo("/api/"); }

  std::mutex mu_;
  // By default the agent login and the registration succeed, so a test scripts just the step it is
  // about.
  std::map<std::string, std::pair<int, std::string>> answers_{
      {"POST /api/login", {200, R"({"status":"success","token":"GT","user":{"username":"gardener"}})"}},
      {"PUT /v1/publisher/apps/1/servers", {200, R"({"serverId":"77","serverToken":"ST-secret"})"}},
  };
  // Declared after mu_ and answers_, which the handler uses: the server starts after them and
  // stops before they are destroyed.
  ScriptedServer srv_{[this](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/v1/auth/login") {
      return Json(res, 200, R"({"scope":"user","scopeId":"7","accessToken":"A1","refreshToken":"R1"})");
    }
    std::lock_guard lock(mu_);
    auto it = answers_.find(req.method + " " + req.path);
    if (it == answers_.end()) return Json(res, 200, "{}");
    Json(res, it->second.first, it->second.second);
  }};
  std::unique_ptr<api::ApiClient> api_;
  GardenSettings gardens_;
};

TEST_F(ServerManagerTest, CreateRegistersThenPlantsWithTheServerToken) {
  Answer("POST /api/garden/saplings", 200, R"({"status":"success","saplingID":3})");
  ServerManagerService svc(*api_, gardens_);
  ASSERT_TRUE(svc.CreateKrelonServer("B", "7"));
  // The order matters: registration yields the server token that the planting request has to
  // carry.
  const auto reg = srv_.RequestsTo("/v1/publisher");
  ASSERT_EQ(reg.size(), 1U);
  EXPECT_EQ(reg[0].body, R"({"label":"Founder Playtest Server - B - 7","region":1,"config":{}})");
  const auto agent = AgentRequests();
  // The first is the login, sent without a token; the second plants the sapling with the token
  // "GT" from the login's answer.
  ASSERT_EQ(agent.size(), 2U);
  EXPECT_EQ(agent[0].body, R"({"username":"gardener","password":"pw"})");
  EXPECT_EQ(agent[0].authorization, "");
  EXPECT_EQ(agent[1].method + " " + agent[1].target, "POST /api/garden/saplings");
  EXPECT_EQ(agent[1].authorization, "Bearer GT");
  EXPECT_EQ(agent[1].content_type, "application/json");
  // Compared as text, so key order counts too. SERVER_TOKEN is the serverToken from the
  // registration's answer.
  EXPECT_EQ(agent[1].body, R"({"seedKey":"krelon","plantOptions":{"installDir":"","useAutoPort":true},)"
                           R"("saplingSettings":{"SERVER_TOKEN":"ST-secret"}})");
}

TEST_F(ServerManagerTest, RefusedRegistrationReachesNoAgent) {
  Answer("PUT /v1/publisher/apps/1/servers", 403, R"({"error":"not a member"})");
  ServerManagerService svc(*api_, gardens_);
  auto s = svc.CreateKrelonServer("A", "1");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Message(), "forbidden error: not a member");
  // Not even the agent login is sent, because registration comes first.
  EXPECT_TRUE(AgentRequests().empty());
}

TEST_F(ServerManagerTest, RefusedAgentAnswers) {
  struct Case {
    std::string name, route;
    int status;
    std::string body;
    std::function<Status(ServerManagerService&)> call;
    std::string error;
  };
  // Drops the list and keeps the error, so that listing fits the same call type as create and
  // start.
  auto list = [](ServerManagerService& s) -> Status {
    if (auto r = s.FetchSaplingList("A"); !r) return Fail(r.error());
    return {};
  };
  auto create = [](ServerManagerService& s) { return s.CreateKrelonServer("A", "1"); };
  auto start = [](ServerManagerService& s) { return s.SaplingActionStart("A", 3); };
  // An agent can refuse in two ways. With status 200 and "status":"error", its error text is
  // appended to a prefix; with another status, list and action give a fixed text, while create
  // quotes the code and the body.
  const std::vector<Case> cases = {
      {"list not successful", "GET /api/garden/saplings", 200, R"({"status":"error","error":"agent is busy"})", list,
       "FetchSaplingList request failed: agent is busy"},
      {"list refused", "GET /api/garden/saplings", 401, R"({"status":"error","error":"unauthorized"})", list,
       "install request failed"},
      {"list not JSON", "GET /api/garden/saplings", 200, "<html>", list, ""},
      {"plant fails on the agent", "POST /api/garden/saplings", 500, R"({"status":"error","error":"disk full"})",
       create, R"(create sapling request failed with status code 500: {"status":"error","error":"disk full"})"},
      {"plant not successful", "POST /api/garden/saplings", 200, R"({"status":"error","error":"unknown seed"})", create,
       "install request failed: unknown seed"},
      {"action refused", "POST /api/garden/saplings/action", 401, R"({"status":"error"})", start,
       "RunSaplingAction request failed"},
      {"action not successful", "POST /api/garden/saplings/action", 200,
       R"({"status":"error","error":"sapling is not installed"})", start,
       "install request failed: sapling is not installed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answer(c.route, c.status, c.body);
    ServerManagerService svc(*api_, gardens_);
    auto s = c.call(svc);
    ASSERT_FALSE(s);
    // An empty text means that just the failure is checked, as for the reply that is not JSON.
    if (!c.error.empty()) {
      EXPECT_EQ(s.error().Message(), c.error);
    }
    // Leaves no refusal behind for the cases that follow.
    Answer(c.route, 200, R"({"status":"success"})");
  }
}

TEST_F(ServerManagerTest, FailedAgentLoginSendsAnEmptyBearer) {
  Answer("POST /api/login", 401, R"({"status":"error","error":"invalid username or password"})");
  Answer("POST /api/garden/saplings/action", 401, R"({"status":"error","error":"unauthorized"})");
  ServerManagerService svc(*api_, gardens_);
  EXPECT_EQ(svc.gardenLogin("A", "gardener", "bad").error().Message(), "gardenLogin request failed");
  // Logs in again on its own. That fails as well, yet the action is still sent, and the agent's
  // 401 decides the error.
  auto s = svc.SaplingActionStop("A", 3);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Message(), "RunSaplingAction request failed");
  const auto agent = AgentRequests();
  // The direct login, the login made by the stop call, and the action itself.
  ASSERT_EQ(agent.size(), 3U);
  // "Bearer " with nothing after it; the trailing space is trimmed as
  // whitespace around a header value.
  EXPECT_EQ(agent[2].authorization, "Bearer");
}

TEST_F(ServerManagerTest, ActionBodiesAndResults) {
  Answer("POST /api/garden/saplings/action", 200, R"({"status":"success","results":{"state":"running"}})");
  ServerManagerService svc(*api_, gardens_);
  ASSERT_TRUE(svc.SaplingActionInstall("A", 3));
  auto r = svc.RunSaplingAction("B", 4, "restart", {{"delay", "5"}});
  ASSERT_TRUE(r) << r.error().Message();
  // The results are handed on as JSON text, not decoded.
  EXPECT_EQ(r->text, R"({"state":"running"})");
  const auto agent = AgentRequests();
  // Each call logs in anew, so the actions are at positions 1 and 3, behind their logins.
  ASSERT_EQ(agent.size(), 4U);
  EXPECT_EQ(agent[1].body, R"({"saplingID":3,"actionName":"install"})") << "no parameters key";
  EXPECT_EQ(agent[3].body, R"({"saplingID":4,"actionName":"restart","parameters":{"delay":"5"}})");
}

TEST_F(ServerManagerTest, ListDecodesSaplings) {
  // The agent lists the values under "settings", while the planting request names them
  // "saplingSettings".
  Answer("GET /api/garden/saplings", 200,
         R"({"status":"success","saplings":[{"saplingID":1,"seedKey":"krelon","installDir":"/srv/1",)"
         R"("useAutoPort":true,"portRange":[7000,7009],"settings":{"SERVER_TOKEN":"********"}}]})");
  ServerManagerService svc(*api_, gardens_);
  auto list = svc.FetchSaplingList("A");
  ASSERT_TRUE(list) << list.error().Message();
  ASSERT_EQ(list->size(), 1U);
  EXPECT_EQ((*list)[0].PortRange, (garden::PortRange{7000, 7009}));
  EXPECT_EQ((*list)[0].SaplingSettings.at("SERVER_TOKEN"), "********");
  // Position 0 is the login, position 1 the listing.
  EXPECT_EQ(AgentRequests()[1].content_type, "application/json") << "also without a body";
}

TEST_F(ServerManagerTest, UnknownKeyAndUnansweringAgentFailToSend) {
  ServerManagerService svc(*api_, gardens_);
  // An unknown key gives an empty address and no error here; the failure shows when the request is
  // sent.
  EXPECT_EQ(svc.getGardenAddress("C"), "");
  auto unknown = svc.FetchSaplingList("C");
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().Message().starts_with("request failed: ")) << unknown.error().Message();

  // An agent that accepts the connection and never answers.
  httplib::Server silent;
  std::atomic<bool> release{false};
  silent.Post(".*", [&](const httplib::Request&, httplib::Response& res) {
    while (!release) std::this_thread::sleep_for(10ms);
    res.status = 200;
  });
  // Binding before the thread starts makes the port known here.
  const int port = silent.bind_to_any_port("127.0.0.1");
  std::jthread t([&] { silent.listen_after_bind(); });
  while (!silent.is_running()) std::this_thread::yield();
  GardenSettings slow = gardens_;
  slow.AddressA = "127.0.0.1:" + std::to_string(port);
  // Far below the fixture's 5s, so the test ends quickly.
  slow.RequestTimeout = 300ms;
  auto timed_out = ServerManagerService(*api_, slow).gardenLogin("A", "gardener", "pw");
  // Release comes first, since the server cannot finish stopping while its handler still loops.
  // Both lines stand before the assertions: a failed ASSERT_FALSE returns at once, and the jthread
  // would then wait for a server nobody stops.
  release = true;
  silent.stop();
  ASSERT_FALSE(timed_out);
  EXPECT_TRUE(timed_out.error().Message().starts_with("request failed: ")) << timed_out.error().Message();
  EXPECT_TRUE(timed_out.error().Is(ErrTimeout)) << timed_out.error().Message();
}

TEST_F(ServerManagerTest, GardensAreOfferedWithTheirConfiguredLabels) {
  Settings settings;
  // Only box A gets a label; B's stays unset.
  settings.garden_a_label = "North rack";
  ServerManagerService svc(*api_, GardenSettingsFrom(settings));
  EXPECT_EQ(EncodeJson(svc.ListGardens()).value_or("?"),
            R"([{"key":"A","label":"North rack"},{"key":"B","label":"B"}])")
      << "a box without a label is offered by its key";
  EXPECT_TRUE(srv_.RequestsTo("/api/").empty()) << "listing the boxes asks no agent";
}

}  // namespace
}  // namespace orv
