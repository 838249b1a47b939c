// The server manager against the devstack's account API and hosting agents,
// configured the way an installation configures it: through ORVANTA_*
// settings.
#include <gtest/gtest.h>

#include <cstdlib>

#include "devstack/devstack.h"
#include "services/server_manager/server_manager_service.h"
#include "test_util/env.h"

namespace orv {
namespace {

// Takes a server through its life on real devstack agents: registered and planted, installed,
// started and stopped. SetUp starts the stack, signs the staff account in and passes the agents'
// addresses and login through the environment into gardens_, from which each test builds its
// service. The agent's side is checked with FetchSaplingList, the account API's side with
// SessionLabels. A sapling has to be installed before it can start.
class ServerManagerIntegrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = devstack::Devstack::Start({.seed_content = false});
    ASSERT_TRUE(started) << started.error().Message();
    stack_ = std::move(*started);
    auto api = api::NewApiClient(stack_->ApiBase());
    ASSERT_TRUE(api);
    api_ = std::move(*api);
    const auto staff = stack_->DemoStaff();
    ASSERT_TRUE(api_->Client.Login(staff.email, staff.password, false));
    // These must be set before LoadSettings runs below, since gardens_ is filled from them once.
    SetEnv("ORVANTA_GARDEN_A", stack_->GardenAddress('A'));
    SetEnv("ORVANTA_GARDEN_B", stack_->GardenAddress('B'));
    SetEnv("ORVANTA_GARDEN_USER", stack_->GardenUser());
    SetEnv("ORVANTA_GARDEN_PASSWORD", stack_->GardenPassword());
    gardens_ = GardenSettingsFrom(LoadSettings(""));
  }
  // A failed listing reads as no sessions. The create test therefore finds the label while the
  // server runs before it checks that the label is gone.
  std::vector<std::string> SessionLabels() {
    std::vector<std::string> out;
    for (const auto& s : api_->Online.ListServerSessions(1).value_or(std::vector<api::ServerSession>{})) {
      out.push_back(s.Label);
    }
    return out;
  }

  // Declared first, so the stack outlives the client that talks to it.
  std::unique_ptr<devstack::Devstack> stack_;
  std::unique_ptr<api::ApiClient> api_;
  GardenSettings gardens_;
};

TEST_F(ServerManagerIntegrationTest, CreateListInstallStartStopOnAgentA) {
  ServerManagerService svc(*api_, gardens_);
  ASSERT_TRUE(svc.CreateKrelonServer("A", "1"));
  auto list = svc.FetchSaplingList("A");
  ASSERT_TRUE(list) << list.error().Message();
  ASSERT_EQ(list->size(), 1U);
  const garden::SaplingContext sapling = (*list)[0];
  EXPECT_EQ(sapling.SeedKey, "krelon");
  EXPECT_TRUE(sapling.UseAutoPort);
  EXPECT_EQ(sapling.SaplingSettings.at("SERVER_TOKEN"), "********") << "the agent lists secrets masked";
  EXPECT_TRUE(svc.FetchSaplingList("B")->empty()) << "planted on A only";

  const auto id = static_cast<int32_t>(sapling.SaplingID);
  // Planting alone does not install. The error prefix says "install" for start and stop as well;
  // the agent's own text follows it.
  auto early = svc.SaplingActionStart("A", id);
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().Message(), "install request failed: sapling is not installed");

  ASSERT_TRUE(svc.SaplingActionInstall("A", id));
  ASSERT_TRUE(svc.SaplingActionStart("A", id));
  const auto running = SessionLabels();
  EXPECT_NE(std::find(running.begin(), running.end(), "Founder Playtest Server - A - 1"), running.end())
      << "the started sapling runs the registered server";
  ASSERT_TRUE(svc.SaplingActionStop("A", id));
  const auto stopped = SessionLabels();
  EXPECT_EQ(std::find(stopped.begin(), stopped.end(), "Founder Playtest Server - A - 1"), stopped.end());

  // An id the agent does not know: its explanation is passed on to the caller.
  auto unknown = svc.SaplingActionStop("A", 999);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Message(), "install request failed: sapling 999 not found");
}

TEST_F(ServerManagerIntegrationTest, RefusedAgentAnswers) {
  // A copy with a bad password: the agents refuse the login, and the request that follows it is
  // answered with 401. List and action report a fixed text, create also the status and body.
  GardenSettings wrong = gardens_;
  wrong.Password = "not-the-password";
  ServerManagerService svc(*api_, wrong);
  EXPECT_EQ(svc.FetchSaplingList("A").error().Message(), "install request failed");
  EXPECT_EQ(svc.SaplingActionInstall("A", 1).error().Message(), "RunSaplingAction request failed");
  // The account API accepts this registration, as the staff client is still signed in; the refusal
  // comes from the agent afterwards.
  auto create = svc.CreateKrelonServer("B", "7");
  ASSERT_FALSE(create);
  EXPECT_EQ(create.error().Message(),
            R"(create sapling request failed with status code 401: {"status":"error","error":"unauthorized"})");

  // The player is no member of the game's publisher: nothing is registered.
  auto player_api = *api::NewApiClient(stack_->ApiBase());
  ASSERT_TRUE(player_api->Client.Login(stack_->DemoPlayer().email, stack_->DemoPlayer().password, false));
  // Here the agent password is right and the account is wrong, so the call stops at registration.
  auto refused = ServerManagerService(*player_api, gardens_).CreateKrelonServer("A", "2");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(api::ErrForbidden)) << refused.error().Message();
  // Asked with the staff client: the refused call planted nothing on A, and the earlier failed
  // create was aimed at B.
  EXPECT_TRUE(ServerManagerService(*api_, gardens_).FetchSaplingList("A")->empty());
}

}  // namespace
}  // namespace orv
