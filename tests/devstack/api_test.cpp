// The account API's strict parts: tokens that expire and rotate, scopes,
// membership, e-mail validation, server queues and the hosting agents.
#include <gtest/gtest.h>

#include "api/records.h"
#include "devstack/wire.h"
#include "harness.h"
#include "services/server_manager/agent_records.h"

namespace orv::devstack {
namespace {

using namespace std::chrono_literals;

std::string Bearer(const std::string& token) { return "Bearer " + token; }

TEST(DevstackStartTest, FixedPortsAreHonouredAndNeverShared) {
  Harness first;
  const std::string base = first.D().ApiBase();
  const int port = std::stoi(base.substr(base.rfind(':') + 1));
  // A second devstack on the same port must fail rather than split the
  // connections with the first one.
  auto second = Devstack::Start(Options{.api_port = port, .seed_content = false});
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().Message().find(std::to_string(port)), std::string::npos);
  EXPECT_EQ(first.Call("GET", "/v1/user/1").status, 401);
  // Nothing answers on a path the API does not have.
  Answer missing = first.Call("GET", "/v2/nothing");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.Error(), "not found");
  EXPECT_EQ(first.Call("DELETE", "/v1/auth/login").status, 405);
}

TEST(DevstackAuthTest, SignInRefusesWrongPasswordAndMalformedBodies) {
  Harness h;
  const Account player = h.D().DemoPlayer();
  struct Case {
    std::string body;
    int status;
    std::string error;
  };
  const Case cases[] = {
      {R"({"email":"player@orvanta.test","password":"nope","rememberLogin":true})", 401, "invalid email or password"},
      {R"({"email":"nobody@orvanta.test","password":"krelon-player","rememberLogin":true})", 401,
       "invalid email or password"},
      {R"({"email":"player@orvanta.test"})", 400, "email and password are required"},
      {R"({"email":5})", 400, ""},
      {"not json", 400, ""},
  };
  EXPECT_EQ(h.Call("POST", "/v1/auth/login", std::nullopt).status, 415);
  for (const Case& c : cases) {
    Answer a = h.Call("POST", "/v1/auth/login", c.body);
    EXPECT_EQ(a.status, c.status) << c.body;
    if (c.error.empty()) {
      EXPECT_FALSE(a.Error().empty()) << a.body;
    } else {
      EXPECT_EQ(a.Error(), c.error);
    }
  }
  // Case of the address does not matter.
  api::Authorization auth = h.SignIn(Account{0, "Player@Orvanta.TEST", player.password});
  EXPECT_EQ(auth.Scope, "user");
  EXPECT_EQ(auth.ScopeID, std::to_string(player.user_id));
  EXPECT_EQ(auth.AccessToken.size(), 64U);
  EXPECT_FALSE(auth.RefreshToken.empty());
}

TEST(DevstackAuthTest, AccessTokensExpireAndRefreshTokensRotate) {
  Harness h(false, Options{.access_token_ttl = 60s});
  api::Authorization auth = h.SignIn(h.D().DemoPlayer());
  const std::string me = "/v1/user/" + auth.ScopeID;
  EXPECT_EQ(h.Call("GET", me, std::nullopt, Bearer(auth.AccessToken)).status, 200);

  h.Clock().Advance(61s);
  Answer expired = h.Call("GET", me, std::nullopt, Bearer(auth.AccessToken));
  EXPECT_EQ(expired.status, 401);
  EXPECT_EQ(expired.Error(), "invalid or expired access token");

  // POST without a body, as the launcher's client renews.
  Answer renewed = h.Call("POST", "/v1/auth/token", std::nullopt, Bearer(auth.RefreshToken));
  ASSERT_EQ(renewed.status, 200) << renewed.body;
  auto next = renewed.As<api::Authorization>();
  EXPECT_NE(next.RefreshToken, auth.RefreshToken);
  EXPECT_EQ(h.Call("GET", me, std::nullopt, Bearer(next.AccessToken)).status, 200);

  // The used refresh token is spent; access tokens are no refresh tokens.
  for (const std::string& t : {auth.RefreshToken, next.AccessToken, std::string()}) {
    Answer a = h.Call("POST", "/v1/auth/token", std::nullopt, t.empty() ? "" : Bearer(t));
    EXPECT_EQ(a.status, 401);
    EXPECT_FALSE(a.Error().empty());
  }
  EXPECT_EQ(h.Call("POST", "/v1/auth/token", std::nullopt, Bearer(next.RefreshToken)).status, 200);

  // Without "remember login" there is nothing to renew with.
  Answer once = h.Call("POST", "/v1/auth/login",
                       R"({"email":"player@orvanta.test","password":"krelon-player","rememberLogin":false})");
  EXPECT_TRUE(once.As<api::Authorization>().RefreshToken.empty());
}

TEST(DevstackAuthTest, UserEndpointsCheckTokenKindAndOwner) {
  Harness h;
  api::Authorization player = h.SignIn(h.D().DemoPlayer());
  api::Authorization staff = h.SignIn(h.D().DemoStaff());
  const std::string lease = h.Lease(player);
  const std::string me = "/v1/user/" + player.ScopeID;

  EXPECT_EQ(h.Call("GET", me, std::nullopt, Bearer(lease)).status, 401);  // a lease is no access token
  EXPECT_EQ(h.Call("GET", me).status, 401);
  Answer other = h.Call("GET", me, std::nullopt, Bearer(staff.AccessToken));
  EXPECT_EQ(other.status, 403);
  EXPECT_EQ(other.Error(), "you may only access your own account");

  auto user = h.Call("GET", me, std::nullopt, Bearer(player.AccessToken)).As<api::User>();
  EXPECT_EQ(user.PrimaryEmail, "player@orvanta.test");

  // Only the staff account belongs to publisher 1.
  auto publishers =
      h.Call("GET", me + "/publishers", std::nullopt, Bearer(player.AccessToken)).As<std::vector<api::Publisher>>();
  ASSERT_EQ(publishers.size(), 1U);
  EXPECT_NE(publishers[0].ID, 1);
  auto staff_pubs = h.Call("GET", "/v1/user/" + staff.ScopeID + "/publishers", std::nullopt, Bearer(staff.AccessToken))
                        .As<std::vector<api::Publisher>>();
  ASSERT_EQ(staff_pubs.size(), 1U);
  EXPECT_EQ(staff_pubs[0].ID, 1);

  // Branch lists differ per user: "internal" is for the publisher's members.
  auto names = [&](const api::Authorization& a) {
    std::vector<std::string> out;
    for (const auto& b :
         h.Call("GET", "/v1/user/" + a.ScopeID + "/apps/1/branches", std::nullopt, Bearer(a.AccessToken))
             .As<std::vector<api::Branch>>()) {
      out.push_back(b.Name + (b.HasPassword ? "*" : ""));
    }
    return out;
  };
  EXPECT_EQ(names(player), (std::vector<std::string>{"main", "beta*"}));
  EXPECT_EQ(names(staff), (std::vector<std::string>{"main", "beta*", "internal"}));
  EXPECT_EQ(h.Call("GET", me + "/apps/9/branches", std::nullopt, Bearer(player.AccessToken)).status, 404);
}

TEST(DevstackAccountTest, NewAccountValidatesItsAddressWithTheMailedToken) {
  Harness h;
  Answer created = h.Call("PUT", "/v1/user/create",
                          R"({"email":"new@orvanta.test","displayName":"Newcomer","password":"long-enough"})");
  ASSERT_EQ(created.status, 201) << created.body;
  EXPECT_EQ(
      h.Call("PUT", "/v1/user/create", R"({"email":"NEW@orvanta.test","displayName":"Again","password":"long-enough"})")
          .status,
      409);
  EXPECT_EQ(h.Call("PUT", "/v1/user/create", R"({"email":"bad","displayName":"X","password":"long-enough"})").status,
            400);
  EXPECT_EQ(h.Call("PUT", "/v1/user/create", R"({"email":"a@b.test","displayName":"X","password":"short"})").status,
            400);

  const std::vector<Mail> outbox = h.D().Outbox();
  ASSERT_FALSE(outbox.empty());
  const Mail& mail = outbox.back();
  EXPECT_EQ(mail.to, "new@orvanta.test");
  EXPECT_NE(mail.body.find("orvanta://email-confirm?token=" + mail.token), std::string::npos);

  api::Authorization auth = h.SignIn(Account{0, "new@orvanta.test", "long-enough"});
  const std::string base = "/v1/user/" + auth.ScopeID + "/emails";
  EXPECT_EQ(h.Call("POST", base + "/validate", R"({"token":"wrong"})", Bearer(auth.AccessToken)).status, 400);
  EXPECT_EQ(
      h.Call("POST", base + "/validate", EncodeJson(TokenBody{mail.token}).value(), Bearer(auth.AccessToken)).status,
      204);
  auto emails = h.Call("GET", base, std::nullopt, Bearer(auth.AccessToken)).As<std::vector<api::UserEmail>>();
  ASSERT_EQ(emails.size(), 1U);
  EXPECT_TRUE(emails[0].IsValidated);
  // A token works once.
  EXPECT_EQ(
      h.Call("POST", base + "/validate", EncodeJson(TokenBody{mail.token}).value(), Bearer(auth.AccessToken)).status,
      400);
}

TEST(DevstackPublisherTest, PublisherEndpointsAreForMembersAndCheckTheirBodies) {
  Harness h(true);
  api::Authorization player = h.SignIn(h.D().DemoPlayer());
  api::Authorization staff = h.SignIn(h.D().DemoStaff());
  const std::string branches = "/v1/publisher/apps/1/branches";

  Answer refused = h.Call("GET", branches, std::nullopt, Bearer(player.AccessToken));
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.Error(), "you are not a member of this app's publisher");

  const std::string sa = Bearer(staff.AccessToken);
  EXPECT_EQ(h.Call("PUT", branches, R"({"name":"qa / nightly","password":""})", sa).status, 201);
  EXPECT_EQ(h.Call("PUT", branches, R"({"name":"qa / nightly","password":""})", sa).status, 409);
  // A branch name holding "/" travels as one escaped path segment.
  const std::string qa = branches + "/qa%20%2F%20nightly";
  EXPECT_EQ(h.Call("PATCH", qa + "/version", R"({"versionId":2})", sa).status, 400);  // a bare number is no id string
  EXPECT_EQ(h.Call("PATCH", qa + "/version", R"({"versionId":"99"})", sa).status, 400);
  EXPECT_EQ(h.Call("PATCH", qa + "/version", R"({"versionId":"2"})", sa).status, 204);
  EXPECT_EQ(h.Call("PATCH", qa + "/password", R"({"password":"s3cret"})", sa).status, 204);
  EXPECT_EQ(h.Call("PATCH", qa + "/app-addons", R"({"appAddonIds":["1","7"]})", sa).status, 400);
  EXPECT_EQ(h.Call("PATCH", qa + "/app-addons", R"({"appAddonIds":["2"]})", sa).status, 204);
  EXPECT_EQ(h.Call("PATCH", branches + "/nope/version", R"({"versionId":"2"})", sa).status, 404);

  api::Branch created;
  for (const auto& b : h.Call("GET", branches, std::nullopt, sa).As<std::vector<api::Branch>>()) {
    if (b.Name == "qa / nightly") created = b;
  }
  EXPECT_TRUE(created.HasPassword);
  EXPECT_EQ(created.VersionID, 2);
  EXPECT_EQ(created.AppAddonIDs, (api::JSONInt64Slice{2}));

  auto versions = h.Call("GET", "/v1/publisher/apps/1/versions", std::nullopt, sa).As<std::vector<api::Version>>();
  ASSERT_EQ(versions.size(), 2U);
  EXPECT_EQ(versions[0].ID, 2);  // newest first
  EXPECT_EQ(h.Call("GET", "/v1/publisher/apps/1/versions/1", std::nullopt, sa).As<api::Version>().PackageID,
            versions[1].PackageID);
  EXPECT_EQ(h.Call("GET", "/v1/publisher/apps/1/versions/9", std::nullopt, sa).status, 404);
}

TEST(DevstackOnlineTest, QueuePositionsAdvanceUntilOneQueueAccepts) {
  Harness h(false, Options{.queue_step = 2000ms});
  api::Authorization player = h.SignIn(h.D().DemoPlayer());
  const std::string online = "/v1/online/apps/1";

  auto sessions = h.Call("GET", online + "/servers/sessions", std::nullopt, Bearer(player.AccessToken))
                      .As<std::vector<api::ServerSession>>();
  ASSERT_GE(sessions.size(), 4U);
  for (const char* key : {"mapName", "gameMode", "team1Name", "team2Name", "lastUpdated", "gameVersion",
                          "playersInQueue", "playerCount", "maxPlayers"}) {
    EXPECT_TRUE(sessions[0].Metadata.contains(key)) << key;
  }

  // Queue calls take the client-session token only.
  EXPECT_EQ(h.Call("GET", online + "/clients/server-queue", std::nullopt, Bearer(player.AccessToken)).status, 401);
  const std::string cst = h.Call("POST", online + "/clients/token", std::nullopt, Bearer(player.AccessToken))
                              .As<ClientSessionTokenBody>()
                              .ClientSessionToken;
  ASSERT_FALSE(cst.empty());
  EXPECT_EQ(h.Call("GET", "/v1/online/apps/2/clients/server-queue", std::nullopt, Bearer(cst)).status, 404);

  // Server 101 has two players waiting, server 102 five.
  EXPECT_EQ(h.Call("POST", online + "/clients/server-queue/101/join", std::nullopt, Bearer(cst)).status, 204);
  EXPECT_EQ(h.Call("POST", online + "/clients/server-queue/102/join", std::nullopt, Bearer(cst)).status, 204);
  EXPECT_EQ(h.Call("POST", online + "/clients/server-queue/999/join", std::nullopt, Bearer(cst)).status, 404);
  auto state = [&] {
    return h.Call("GET", online + "/clients/server-queue", std::nullopt, Bearer(cst))
        .As<api::ClientListServerQueueState>();
  };
  auto positions = [&] {
    std::vector<int> out;
    for (const auto& p : state().Pending) out.push_back(p.ServerQueuePosition);
    return out;
  };
  EXPECT_EQ(positions(), (std::vector<int>{3, 6}));
  h.Clock().Advance(2s);
  EXPECT_EQ(positions(), (std::vector<int>{2, 5}));
  h.Clock().Advance(3s);
  EXPECT_EQ(positions(), (std::vector<int>{1, 4}));
  EXPECT_EQ(state().Accepted.AppID, 0);

  h.Clock().Advance(1s);
  auto accepted = state();
  EXPECT_TRUE(accepted.Pending.empty());
  EXPECT_EQ(accepted.Accepted.AppID, 1);
  EXPECT_EQ(accepted.Accepted.ServerID, 101);
  EXPECT_EQ(accepted.Accepted.ServerLabel, "Krelon NA Central #1");
  EXPECT_EQ(accepted.Accepted.AcceptedAt - accepted.Accepted.QueuedAt, 6);
  EXPECT_FALSE(accepted.Accepted.ConnectionString.empty());

  // A new wait forgets the old acceptance; at most three queues at once.
  for (const char* id : {"102", "103", "104"}) {
    EXPECT_EQ(h.Call("POST", online + "/clients/server-queue/" + id + "/join", std::nullopt, Bearer(cst)).status, 204);
  }
  EXPECT_EQ(state().Accepted.AppID, 0);
  Answer fourth = h.Call("POST", online + "/clients/server-queue/101/join", std::nullopt, Bearer(cst));
  EXPECT_EQ(fourth.status, 400);
  EXPECT_FALSE(fourth.Error().empty());
  EXPECT_EQ(h.Call("POST", online + "/clients/server-queue/103/leave", std::nullopt, Bearer(cst)).status, 204);
  EXPECT_EQ(state().Pending.size(), 2U);
  EXPECT_EQ(h.Call("DELETE", online + "/clients/server-queue", std::nullopt, Bearer(cst)).status, 204);
  auto cleared = state();
  EXPECT_TRUE(cleared.Pending.empty());
  EXPECT_EQ(cleared.Accepted.AppID, 0);
}

TEST(DevstackGardenTest, PlantedSaplingRunsTheRegisteredServer) {
  Harness h;
  api::Authorization staff = h.SignIn(h.D().DemoStaff());
  const std::string garden = "http://" + h.D().GardenAddress('B');
  EXPECT_EQ(h.D().GardenAddress('C'), "");

  Answer bad_login = h.Call("POST", "/api/login", R"({"username":"gardener","password":"wrong"})", "", garden);
  EXPECT_EQ(bad_login.status, 401);
  EXPECT_EQ(h.Call("GET", "/api/garden/saplings", std::nullopt, "Bearer ", garden).status, 401);
  garden::LoginRequest login{h.D().GardenUser(), h.D().GardenPassword()};
  auto token = h.Call("POST", "/api/login", EncodeJson(login).value(), "", garden).As<garden::LoginResponseBody>();
  ASSERT_EQ(token.Status, "success");
  // A token of agent B means nothing to agent A.
  EXPECT_EQ(
      h.Call("GET", "/api/garden/saplings", std::nullopt, Bearer(token.Token), "http://" + h.D().GardenAddress('A'))
          .status,
      401);

  auto server =
      h.Call("PUT", "/v1/publisher/apps/1/servers",
             R"({"label":"Founder Playtest Server - B - 7","region":1,"config":{}})", Bearer(staff.AccessToken))
          .As<CreateServerAnswer>();
  ASSERT_FALSE(server.ServerToken.empty());
  garden::PlantSaplingRequestBody plant{"krelon", {"", true}, {{"SERVER_TOKEN", server.ServerToken}}};
  auto planted = h.Call("POST", "/api/garden/saplings", EncodeJson(plant).value(), Bearer(token.Token), garden)
                     .As<garden::PlantSaplingResponseBody>();
  ASSERT_EQ(planted.Status, "success");

  auto action = [&](const std::string& name) {
    garden::RunSaplingActionRequestBody b{static_cast<int32_t>(planted.SaplingID), name, {}};
    return h.Call("POST", "/api/garden/saplings/action", EncodeJson(b).value(), Bearer(token.Token), garden)
        .As<garden::RunSaplingActionResponseBody>();
  };
  auto listed = [&] {
    for (const auto& s : h.Call("GET", "/v1/online/apps/1/servers/sessions", std::nullopt, Bearer(staff.AccessToken))
                             .As<std::vector<api::ServerSession>>()) {
      if (s.ServerID == server.ServerID) return true;
    }
    return false;
  };
  EXPECT_EQ(action("start").Error, "sapling is not installed");
  EXPECT_EQ(action("install").Status, "success");
  EXPECT_FALSE(listed());
  EXPECT_EQ(action("start").Status, "success");
  EXPECT_TRUE(listed());
  EXPECT_EQ(action("stop").Status, "success");
  EXPECT_FALSE(listed());
  EXPECT_EQ(action("explode").Status, "error");

  auto list = h.Call("GET", "/api/garden/saplings", std::nullopt, Bearer(token.Token), garden)
                  .As<garden::ListSaplingsResponseBody>();
  ASSERT_EQ(list.Saplings.size(), 1U);
  EXPECT_EQ(list.Saplings[0].PortRange[1] - list.Saplings[0].PortRange[0], 9);
  // The server token is not handed back out.
  EXPECT_NE(list.Saplings[0].SaplingSettings["SERVER_TOKEN"], server.ServerToken);
}

}  // namespace
}  // namespace orv::devstack
