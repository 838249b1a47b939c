// The user service against the devstack's account API and the real keyring
// (on Linux the test runs inside a private D-Bus session with its own keyring
// daemon; on Windows it is the Credential Manager of Wine's prefix).
#include <gtest/gtest.h>

#include "base/clock.h"
#include "devstack/devstack.h"
#include "services/bus_events.h"
#include "services/user/user_service.h"
#include "test_util/fake_clock.h"
#include "test_util/recording_frontend.h"

namespace orv {
namespace {

using namespace std::chrono_literals;
using Names = std::vector<std::string>;

// One launcher run: its own ApiClient, credential-store object, bus and
// front end, as after a restart of the program.
struct LauncherRun {
  // The client, the front end and the bus are declared before the service that uses them, so the
  // service is destroyed first.
  std::unique_ptr<api::ApiClient> api;
  // The system's store outlives the run: what one LauncherRun saves is there for the next.
  CredentialStore& store = SystemCredentialStore();
  RecordingFrontend frontend;
  Bus bus;
  std::vector<Subscription> recorded;  // ends before the bus
  std::unique_ptr<UserService> service;

  explicit LauncherRun(const std::string& base) {
    // EXPECT, because the ASSERT macros cannot be used in a constructor.
    auto made = api::NewApiClient(base);
    EXPECT_TRUE(made) << made.error().Message();
    api = std::move(*made);
    service = std::make_unique<UserService>(*api, store, &frontend, bus);
    // Subscribed before the test calls ServiceStartup or Login, so events from the first call on
    // are recorded.
    Record(events::UserLogin);
    Record(events::UserLoadedAuth);
    Record(events::UserAuthenticated);
    Record(events::UserIsPublisher);
    Record(events::UserLogout);
  }
  template <class P>
  void Record(EventKey<P> key) {
    // Bus events go into the same recording as the service's front-end events, marked with "bus ",
    // so that one list shows the order across both. The handler keeps this, so a run must stay
    // where it was built.
    recorded.push_back(bus.Subscribe(key, [this, key](const P& payload) {
      frontend.EmitRaw("bus " + std::string(key.name), EncodeJson(payload).value_or("?"));
    }));
  }
  // Reads the store itself, not what the service remembers.
  Result<std::string> Saved(std::string_view key) { return store.Get(kCredentialService, key); }
};

// Starts a devstack on a fake clock for each test, so tokens can be aged by advancing the clock
// instead of waiting. The keyring is shared by the tests, hence the two deletions in SetUp; their
// results are ignored because an entry may well be missing.
class UserIntegrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = devstack::Devstack::Start({.seed_content = false, .clock = &clock_});
    ASSERT_TRUE(started) << started.error().Message();
    stack_ = std::move(*started);
    // Every test starts from an empty store.
    CredentialStore& store = SystemCredentialStore();
    (void)store.Delete(kCredentialService, kLoginCredentialKey);
    (void)store.Delete(kCredentialService, kIsPublisherCredentialKey);
  }
  // Declared before the stack, which holds a pointer to it.
  FakeClock clock_;
  std::unique_ptr<devstack::Devstack> stack_;
};

TEST_F(UserIntegrationTest, SignInSurvivesARestartAndSignOutForgetsIt) {
  const devstack::Account player = stack_->DemoPlayer();
  std::string saved;
  {
    LauncherRun first(stack_->ApiBase());
    ASSERT_TRUE(first.service->ServiceStartup());
    EXPECT_TRUE(first.frontend.Events().empty()) << "nothing saved yet";
    // The refused attempt emits no event: the list of names checked after the good sign-in holds
    // just that sign-in's three.
    auto wrong = first.service->Login({player.email, "not the password"});
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().Message(), "unauthorized error: invalid email or password");

    ASSERT_TRUE(first.service->Login({player.email, player.password}));
    EXPECT_EQ(first.frontend.Names(),
              (Names{"bus user:login", "bus user:authenticated", "service:authenticateduser:login"}));
    EXPECT_EQ(first.service->GetUser().ID, player.user_id);
    auto stored = first.Saved(kLoginCredentialKey);
    ASSERT_TRUE(stored) << stored.error().Message();
    EXPECT_EQ(*stored, first.api->Client.GetAuth()->RefreshToken);
    // Kept outside the block to compare with the token the next run stores.
    saved = *stored;
  }
  {
    LauncherRun second(stack_->ApiBase());
    ASSERT_TRUE(second.service->ServiceStartup());
    // A saved sign-in announces itself as loaded_auth where a typed one says login; what follows
    // is the same.
    EXPECT_EQ(second.frontend.Names(),
              (Names{"bus user:loaded_auth", "bus user:authenticated", "service:authenticateduser:login"}));
    EXPECT_EQ(second.service->GetUser().ID, player.user_id);
    EXPECT_FALSE(second.service->GetUserEmails().empty());
    auto stored = second.Saved(kLoginCredentialKey);
    ASSERT_TRUE(stored);
    EXPECT_NE(*stored, saved) << "the used token is replaced by the new one";
    EXPECT_EQ(*stored, second.api->Client.GetAuth()->RefreshToken);

    // The access token runs out; the next call renews it on its own.
    clock_.Advance(16min);
    ASSERT_TRUE(second.service->RefreshUserData());
    EXPECT_EQ(second.frontend.Names().back(), "service:authenticateduser:refresh-user-data");

    ASSERT_TRUE(second.service->Logout());
    auto gone = second.Saved(kLoginCredentialKey);
    ASSERT_FALSE(gone);
    EXPECT_TRUE(gone.error().Is(ErrCredentialNotFound));
    // One copy, so that both iterators below belong to the same vector.
    const Names names = second.frontend.Names();
    EXPECT_EQ(Names(names.end() - 2, names.end()), (Names{"bus user:logout", "service:authenticateduser:logout"}));
  }
  {
    LauncherRun third(stack_->ApiBase());
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(third.service->ServiceStartup());
    // Having nothing saved is a normal start and prints nothing, unlike a saved token that is
    // refused.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(third.api->Client.IsAuthenticated());
    EXPECT_TRUE(third.frontend.Events().empty());
  }
}

TEST_F(UserIntegrationTest, SavedSignInSurvivesARenewalDuringTheRun) {
  const devstack::Account player = stack_->DemoPlayer();
  {
    LauncherRun first(stack_->ApiBase());
    ASSERT_TRUE(first.service->Login({player.email, player.password}));
    const std::string at_sign_in = *first.Saved(kLoginCredentialKey);
    clock_.Advance(16min);  // the access token runs out; the refresh token rotates on renewal
    ASSERT_TRUE(first.service->RefreshUserData());
    // Shows that the renewal really replaced the token; otherwise the next check would prove
    // little.
    EXPECT_NE(first.api->Client.GetAuth()->RefreshToken, at_sign_in);
    EXPECT_EQ(*first.Saved(kLoginCredentialKey), first.api->Client.GetAuth()->RefreshToken)
        << "the saved sign-in follows the renewal";
  }
  LauncherRun second(stack_->ApiBase());
  // Signs in with the token saved by the renewal, as the one from the sign-in has been used up.
  ASSERT_TRUE(second.service->ServiceStartup());
  EXPECT_TRUE(second.api->Client.IsAuthenticated()) << "the next start still signs in";
}

TEST_F(UserIntegrationTest, RevokedSavedTokenStartsSignedOut) {
  {
    LauncherRun first(stack_->ApiBase());
    ASSERT_TRUE(first.service->Login({stack_->DemoPlayer().email, stack_->DemoPlayer().password}));
  }
  clock_.Advance(31 * 24h);  // past the refresh token's lifetime
  LauncherRun second(stack_->ApiBase());
  ::testing::internal::CaptureStdout();
  // A refused token is no startup error: the launcher comes up signed out, and the reason is
  // printed.
  ASSERT_TRUE(second.service->ServiceStartup());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Error loading saved authentication:\nunauthorized error: invalid or expired refresh token\n");
  EXPECT_FALSE(second.api->Client.IsAuthenticated());
  EXPECT_TRUE(second.Saved(kLoginCredentialKey)) << "kept for the next start";
}

TEST_F(UserIntegrationTest, PublisherAccountIsDetectedAndRemembered) {
  const devstack::Account staff = stack_->DemoStaff();
  {
    LauncherRun first(stack_->ApiBase());
    // Set before Login, because the publisher check runs as part of the sign-in.
    first.frontend.SetClipboard(std::string(kPublisherTriggerText));
    ASSERT_TRUE(first.service->Login({staff.email, staff.password}));
    EXPECT_TRUE(first.service->IsPublisherUser());
    // This saved mark is what the next run goes by.
    EXPECT_EQ(first.Saved(kIsPublisherCredentialKey).value_or("?"), "1");
    EXPECT_EQ(first.frontend.Names(),
              (Names{"bus user:login", "bus user:authenticated", "service:authenticateduser:login",
                     "bus user:is_publisher", "service:authenticateduser:publisher"}));
  }
  {
    LauncherRun second(stack_->ApiBase());
    ASSERT_TRUE(second.service->ServiceStartup());
    // No clipboard text was set in this run, so the access comes from the saved mark.
    EXPECT_TRUE(second.service->IsPublisherUser());
    EXPECT_EQ(second.frontend.Names(),
              (Names{"bus user:loaded_auth", "bus user:authenticated", "service:authenticateduser:login",
                     "bus user:is_publisher", "service:authenticateduser:publisher"}));
    ASSERT_TRUE(second.service->Logout());
    // Signing out clears the access at once, not just at the next start.
    EXPECT_FALSE(second.service->IsPublisherUser());
  }
  {
    // The player is in a publisher, but not the one that grants the tools.
    LauncherRun third(stack_->ApiBase());
    // The same text as in the first run, so the account alone makes the difference.
    third.frontend.SetClipboard(std::string(kPublisherTriggerText));
    ASSERT_TRUE(third.service->Login({stack_->DemoPlayer().email, stack_->DemoPlayer().password}));
    EXPECT_FALSE(third.service->IsPublisherUser());
    // The mark from the first run is gone by now, and this sign-in has not written a new one.
    EXPECT_TRUE(third.Saved(kIsPublisherCredentialKey).error().Is(ErrCredentialNotFound));
  }
}

}  // namespace
}  // namespace orv
