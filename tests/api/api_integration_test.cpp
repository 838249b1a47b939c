// The client against the devstack's account API: real tokens that expire and
// rotate, real membership checks, every endpoint group.
#include <gtest/gtest.h>

#include "api/api_client.h"
#include "base/clock.h"
#include "devstack/devstack.h"
#include "test_util/fake_clock.h"

namespace orv::api {
namespace {

using namespace std::chrono_literals;

// Each test gets a new fixture and so its own devstack. Time is a fake clock, so tokens expire by
// advancing it instead of waiting.
class ApiIntegrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = devstack::Devstack::Start({.seed_content = false, .clock = &clock_});
    // A fatal failure in SetUp keeps the test body from running, so the tests can use stack_
    // without a null check.
    ASSERT_TRUE(started) << started.error().Message();
    stack_ = std::move(*started);
  }
  // Uses EXPECT because the ASSERT macros return without a value and so fit only void functions.
  std::unique_ptr<ApiClient> SignedIn(const devstack::Account& account) {
    auto api = NewApiClient(stack_->ApiBase());
    EXPECT_TRUE(api) << api.error().Message();
    auto s = (*api)->Client.Login(account.email, account.password, true);
    EXPECT_TRUE(s) << s.error().Message();
    return std::move(*api);
  }
  // Declared before stack_ and therefore destroyed after it, since the devstack holds a pointer to
  // this clock.
  FakeClock clock_;
  std::unique_ptr<devstack::Devstack> stack_;
};

TEST_F(ApiIntegrationTest, ExpiredAccessTokenIsRenewedOnceThenTheRefreshTokenRunsOut) {
  auto api = SignedIn(stack_->DemoPlayer());
  // Taken by value, so it still shows the first token pair after the client has replaced its own.
  const Authorization first = *api->Client.GetAuth();
  EXPECT_EQ(first.Scope, "user");
  auto user = api->User.GetUser();
  ASSERT_TRUE(user) << user.error().Message();
  EXPECT_EQ(user->ID, stack_->DemoPlayer().user_id);

  // Long enough for the access token to lapse while the refresh token still works: the call below
  // succeeds, and both tokens have changed afterwards.
  clock_.Advance(901s);
  user = api->User.GetUser();
  ASSERT_TRUE(user) << user.error().Message();
  const Authorization renewed = *api->Client.GetAuth();
  EXPECT_NE(renewed.AccessToken, first.AccessToken);
  EXPECT_NE(renewed.RefreshToken, first.RefreshToken) << "the devstack rotates refresh tokens";

  // The old refresh token was used up by the renewal.
  auto other = NewApiClient(stack_->ApiBase());
  ASSERT_TRUE(other);
  // Needs a second client, because one that is signed in refuses another sign-in before sending
  // anything.
  auto reused = (*other)->Client.LoginWithRefreshToken(first.RefreshToken);
  ASSERT_FALSE(reused);
  EXPECT_EQ(reused.error().Message(), "unauthorized error: invalid or expired refresh token");

  // Now the refresh token has lapsed too. The renewal that GetUser attempts is refused, its error
  // is what the caller sees, and the client ends up signed out.
  clock_.Advance(31 * 24h);
  auto expired = api->User.GetUser();
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error().Message(), "unauthorized error: invalid or expired refresh token");
  EXPECT_FALSE(api->Client.IsAuthenticated());
}

TEST_F(ApiIntegrationTest, UserEndpoints) {
  auto api = SignedIn(stack_->DemoPlayer());
  auto emails = api->User.ListUserEmails();
  ASSERT_TRUE(emails) << emails.error().Message();
  EXPECT_GE(emails->size(), 2U);
  ASSERT_TRUE(api->User.UpdateUser({.DisplayName = "Rook the Second"}));
  EXPECT_EQ(api->User.GetUser()->DisplayName, "Rook the Second");
  // A name of a single blank is refused as an input error, unlike the valid change above.
  auto bad = api->User.UpdateUser({.DisplayName = " "});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Is(ErrInput)) << bad.error().Message();

  auto branches = api->User.ListAppBranches(1);
  ASSERT_TRUE(branches) << branches.error().Message();
  auto lease = api->User.GetAppLeaseToken(1);
  ASSERT_TRUE(lease) << lease.error().Message();
  EXPECT_FALSE(lease->empty());
  auto missing = api->User.ListAppBranches(999);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrNotFound)) << missing.error().Message();

  auto pubs = api->User.ListUserPublishers();
  ASSERT_TRUE(pubs);
  // Publisher 1 is the one the staff account finds in the next test, so its absence here shows
  // that the list depends on the account.
  for (const Publisher& p : *pubs) EXPECT_NE(p.ID, 1) << "the demo player has no publisher tools";

  // Refused because of the sign-in alone: the same call succeeds below once the client has logged
  // out.
  auto created = api->User.CreateUser({"new@orvanta.test", "New", "long enough"});
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().Message(), "you are authenticated");
  ASSERT_TRUE(api->Client.Logout());
  ASSERT_TRUE(api->User.CreateUser({"new@orvanta.test", "New", "long enough"}));
}

TEST_F(ApiIntegrationTest, PublisherEndpointsWithEscapedBranchNames) {
  auto staff = SignedIn(stack_->DemoStaff());
  auto pubs = staff->User.ListUserPublishers();
  ASSERT_TRUE(pubs);
  EXPECT_TRUE(std::any_of(pubs->begin(), pubs->end(), [](const Publisher& p) { return p.ID == 1; }));

  // The blank and the slash have to be escaped wherever the name becomes part of a path; a bare
  // slash would split it into two segments.
  const std::string name = "qa build/1 ..";
  ASSERT_TRUE(staff->Publisher.CreateAppBranch(1, {name, "secret-pass"}));
  // The branch was created with a password. Setting an empty one removes it, which the HasPassword
  // check below confirms.
  ASSERT_TRUE(staff->Publisher.UpdateAppBranchPassword(1, name, ""));
  auto branches = staff->Publisher.ListAppBranches(1);
  ASSERT_TRUE(branches) << branches.error().Message();
  auto it = std::find_if(branches->begin(), branches->end(), [&](const Branch& b) { return b.Name == name; });
  ASSERT_NE(it, branches->end());
  EXPECT_FALSE(it->HasPassword);
  ASSERT_TRUE(staff->Publisher.UpdateAppBranchAppAddons(1, name, {}));
  auto versions = staff->Publisher.ListRecentAppVersions(1);
  ASSERT_TRUE(versions) << versions.error().Message();
  auto created = staff->Publisher.CreateServer(1, "QA server", ServerRegionEUWest, {});
  ASSERT_TRUE(created) << created.error().Message();
  EXPECT_FALSE(created->ServerToken.empty());
  auto servers = staff->Publisher.ListAllServers(1);
  ASSERT_TRUE(servers);
  // The creation answer carries the server's ID as text while the list has a number, so the number
  // is converted for the comparison.
  EXPECT_TRUE(std::any_of(servers->begin(), servers->end(), [&](const Server& s) {
    return std::to_string(s.ID) == created->ServerID && s.Label == "QA server";
  }));

  auto player = SignedIn(stack_->DemoPlayer());
  // The same kind of call succeeded for the staff account, so the refusal comes from the account's
  // rights.
  auto refused = player->Publisher.CreateAppBranch(1, {"mine", ""});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(ErrForbidden)) << refused.error().Message();
}

TEST_F(ApiIntegrationTest, OnlineSessionAndQueue) {
  auto api = SignedIn(stack_->DemoPlayer());
  auto sessions = api->Online.ListServerSessions(1);
  ASSERT_TRUE(sessions) << sessions.error().Message();
  // Must run before InitClientSession: the queue state needs a client session, and without one the
  // error is the bare text with no detail after it.
  EXPECT_EQ(api->Online.GetServerQueueState(1).error().Message(), "unauthorized error");
  auto token = api->Online.InitClientSession(1);
  ASSERT_TRUE(token) << token.error().Message();
  // The client keeps the session token it returned, which is how the queue call below succeeds
  // without being passed one.
  EXPECT_EQ(api->Online.GetClientSessionToken(1), *token);
  auto state = api->Online.GetServerQueueState(1);
  ASSERT_TRUE(state) << state.error().Message();
  // No queue was joined, so the accepted entry still has a zero app ID and nothing is pending.
  EXPECT_EQ(state->Accepted.AppID, 0);
  EXPECT_TRUE(state->Pending.empty());
  EXPECT_TRUE(api->Online.LeaveAllServerQueues(1));
}

}  // namespace
}  // namespace orv::api
