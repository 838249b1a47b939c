// The publisher service against the devstack as the publisher's staff and as
// a player who is no member of the game's publisher.
#include <gtest/gtest.h>

#include "devstack/devstack.h"
#include "services/publisher/publisher_service.h"

namespace orv {
namespace {

// Runs the publisher service against one devstack that is shared by the tests of the suite,
// because it is started once and deleted at the end. Each test signs in as its own account and
// builds the service on that client. Branches that a test creates stay on the shared stack, so a
// new test should not count on finding it untouched.
class PublisherIntegrationTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto started = devstack::Devstack::Start({.content_cache_dir = ORV_DEVSTACK_TEST_CACHE});
    // A failed start leaves stack_ null, which is why the tests check the pointer before they use
    // it.
    ASSERT_TRUE(started) << started.error().Message();
    // Ownership passes to the raw static pointer, and TearDownTestSuite gives it back.
    stack_ = started->release();
  }
  static void TearDownTestSuite() {
    delete stack_;
    stack_ = nullptr;
  }
  std::unique_ptr<api::ApiClient> SignedIn(const devstack::Account& who) {
    auto api = api::NewApiClient(stack_->ApiBase());
    EXPECT_TRUE(api);
    EXPECT_TRUE((*api)->Client.Login(who.email, who.password, false));
    return std::move(*api);
  }
  // Lookup by name makes the checks independent of the order in which the API lists branches.
  static std::map<std::string, api::Branch> ByName(const std::vector<api::Branch>& branches) {
    std::map<std::string, api::Branch> out;
    for (const auto& b : branches) out[b.Name] = b;
    return out;
  }

  static inline devstack::Devstack* stack_ = nullptr;
};

// The steps build on each other: the playtest branch is created, locked, moved to version 2 and
// opened again.
TEST_F(PublisherIntegrationTest, BranchesPasswordsAndVersions) {
  ASSERT_NE(stack_, nullptr);
  auto api = SignedIn(stack_->DemoStaff());
  PublisherService svc(*api);

  auto addons = svc.ListAppAddons(1);
  ASSERT_TRUE(addons) << addons.error().Message();
  EXPECT_EQ(addons->size(), 2U);

  auto versions = svc.ListRecentAppVersions(1);
  ASSERT_TRUE(versions) << versions.error().Message();
  ASSERT_EQ(versions->size(), 2U);
  EXPECT_EQ((*versions)[0].ID, 2) << "newest first";
  auto v1 = svc.GetAppVersion(1, "1");
  ASSERT_TRUE(v1) << v1.error().Message();
  EXPECT_EQ(v1->Tags, (std::vector<std::string>{"release", "1.0.0"}));

  ASSERT_TRUE(svc.CreateAppBranch(1, {.Name = "playtest", .Password = ""}));
  auto again = svc.CreateAppBranch(1, {.Name = "playtest", .Password = ""});
  ASSERT_FALSE(again) << "the name exists";
  ASSERT_TRUE(svc.UpdateAppBranchPassword(1, "playtest", "hunter22"));
  // The service takes the version as text, here "2", the ID of the newest one.
  ASSERT_TRUE(svc.UpdateAppBranchVersion(1, "playtest", std::to_string((*versions)[0].ID)));

  auto branches = svc.ListAppBranches(1);
  ASSERT_TRUE(branches) << branches.error().Message();
  const auto by_name = ByName(*branches);
  ASSERT_TRUE(by_name.contains("playtest"));
  EXPECT_TRUE(by_name.at("playtest").HasPassword);
  EXPECT_EQ(by_name.at("playtest").VersionID, 2);
  // The main branch still has version 1, so the change reached only the branch that was named.
  EXPECT_EQ(by_name.at("main").VersionID, 1);

  // An empty password opens the branch again.
  ASSERT_TRUE(svc.UpdateAppBranchPassword(1, "playtest", ""));
  // The branches are listed again because by_name is a copy from before the password was cleared.
  EXPECT_FALSE(ByName(*svc.ListAppBranches(1)).at("playtest").HasPassword);

  // 999 is a valid number, so it passes the parsing and has to be refused by the API.
  auto unknown = svc.UpdateAppBranchVersion(1, "playtest", "999");
  ASSERT_FALSE(unknown) << "no such version of the app";
}

// The player signs in without trouble, so the refusal is about rights and not about the login. It
// covers the branch list as well as a single version.
TEST_F(PublisherIntegrationTest, PlayerIsRefused) {
  ASSERT_NE(stack_, nullptr);
  auto api = SignedIn(stack_->DemoPlayer());
  PublisherService svc(*api);
  auto branches = svc.ListAppBranches(1);
  ASSERT_FALSE(branches);
  EXPECT_TRUE(branches.error().Is(api::ErrForbidden)) << branches.error().Message();
  EXPECT_TRUE(svc.GetAppVersion(1, "1").error().Is(api::ErrForbidden));
}

}  // namespace
}  // namespace orv
