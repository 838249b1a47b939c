// The server browser against the devstack: the seeded sessions, three queues
// at once, positions that advance with the devstack's clock until a server
// accepts the player, and leaving.
#include <gtest/gtest.h>

#include "app/handlers/notifications.h"
#include "devstack/devstack.h"
#include "services/server_browser/server_browser_service.h"
#include "test_util/fake_clock.h"

namespace orv {
namespace {

using namespace std::chrono_literals;

// Follows a player through the queues of a devstack whose time comes from a fake clock, so
// positions change when the test advances the clock and no real waiting is needed. SetUp starts a
// new stack and signs in for each test, so no queue is carried over. The test then joins, reads
// the state, leaves and advances step by step, and each check depends on the steps before it.
class ServerBrowserIntegrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // One queue step is two seconds of the fake clock, which is why the test advances by 2s at a
    // time.
    auto started = devstack::Devstack::Start({.queue_step = 2000ms, .seed_content = false, .clock = &clock_});
    ASSERT_TRUE(started) << started.error().Message();
    stack_ = std::move(*started);
    auto api = api::NewApiClient(stack_->ApiBase());
    ASSERT_TRUE(api);
    api_ = std::move(*api);
    const auto player = stack_->DemoPlayer();
    ASSERT_TRUE(api_->Client.Login(player.email, player.password, false));
  }
  // Maps each server's ID to the player's place in its queue, so the order of the pending list
  // does not matter.
  static std::map<int64_t, int32_t> Positions(const api::ClientListServerQueueState& state) {
    std::map<int64_t, int32_t> out;
    for (const auto& p : state.Pending) out[p.ServerID] = p.ServerQueuePosition;
    return out;
  }

  // Declared before the stack, which keeps a pointer to it, and therefore destroyed after it.
  FakeClock clock_;
  std::unique_ptr<devstack::Devstack> stack_;
  std::unique_ptr<api::ApiClient> api_;
};

TEST_F(ServerBrowserIntegrationTest, QueueUntilAcceptedThenLeave) {
  ServerBrowserService svc(*api_);
  auto sessions = svc.ListServerSessions(1);
  ASSERT_TRUE(sessions) << sessions.error().Message();
  std::vector<std::string> ids;
  for (const auto& s : *sessions) ids.push_back(s.ServerID);
  EXPECT_EQ(ids, (std::vector<std::string>{"101", "102", "103", "104"}));

  // Three joins reach the limit, so the refusal of 103 below is about the number of queues,
  // although that server is in the list.
  for (const char* id : {"101", "102", "104"}) ASSERT_TRUE(svc.JoinServerQueue(1, id)) << id;
  auto fourth = svc.JoinServerQueue(1, "103");
  ASSERT_FALSE(fourth) << "three queues at most";
  EXPECT_TRUE(fourth.error().Is(api::ErrInput)) << fourth.error().Message();

  auto state = svc.GetServerQueueState(1);
  ASSERT_TRUE(state) << state.error().Message();
  // An app ID of 0 means that no server has accepted the player yet.
  EXPECT_EQ(state->Accepted.AppID, 0);
  const auto start = Positions(*state);
  ASSERT_EQ(start.size(), 3U);
  // Two players ahead put the new one in place 3.
  EXPECT_EQ(start.at(101), 3) << "two players were waiting";
  EXPECT_EQ(start.at(102), 6);

  // Leaving 104 takes it out of the pending list, and one step then moves the others from 3 to 2
  // and from 6 to 5.
  ASSERT_TRUE(svc.LeaveServerQueue(1, "104"));
  clock_.Advance(2s);
  state = svc.GetServerQueueState(1);
  ASSERT_TRUE(state);
  EXPECT_EQ(Positions(*state), (std::map<int64_t, int32_t>{{101, 2}, {102, 5}}));

  // The first queue to reach the front accepts the player.
  for (int step = 0; step < 10 && state->Accepted.AppID == 0; ++step) {
    clock_.Advance(2s);
    state = svc.GetServerQueueState(1);
    ASSERT_TRUE(state) << state.error().Message();
  }
  EXPECT_EQ(state->Accepted.AppID, 1);
  // Server 101 gets there first because its queue was three places ahead of the one for 102. The
  // loop above stops after ten steps, so a queue that never moves fails here instead of hanging.
  EXPECT_EQ(state->Accepted.ServerID, 101);
  EXPECT_EQ(state->Accepted.ServerLabel, "Krelon NA Central #1");
  EXPECT_TRUE(state->Pending.empty()) << "the other queues are left";

  // Joining again works after an acceptance, and leaving all queues then empties the pending list.
  ASSERT_TRUE(svc.JoinServerQueue(1, "103"));
  ASSERT_TRUE(svc.LeaveAllServerQueues(1));
  state = svc.GetServerQueueState(1);
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->Pending.empty());
  EXPECT_EQ(state->Accepted.AppID, 0) << "a new join forgot the acceptance";
}

TEST_F(ServerBrowserIntegrationTest, AnAcceptanceWhileTheLauncherIsHiddenIsToldOnce) {
  std::vector<std::string> shown;
  handlers::DesktopNotifications notes(
      {.show = [&](const Notification& n) { shown.push_back(n.Title + " | " + n.Body); },
       .enabled = [] { return true; },
       .out_of_sight = [] { return true; },
       .game_name = [](const std::string&, const std::string&) { return "Krelon"; }});
  ServerBrowserService svc(*api_);
  svc.SetQueueStateObserver(
      [&](int64_t app_id, const api::ClientListServerQueueState& state) { notes.OnQueueState(app_id, state); });
  ASSERT_TRUE(svc.JoinServerQueue(1, "101"));
  // The page polls every 3 s; the queue moves every 2 s.
  for (int step = 0; step < 10; ++step) {
    auto state = svc.GetServerQueueState(1);
    ASSERT_TRUE(state) << state.error().Message();
    clock_.Advance(2s);
  }
  EXPECT_EQ(shown, std::vector<std::string>{"Krelon: a server accepted you | Joining server: Krelon NA Central #1"});
}

}  // namespace
}  // namespace orv
