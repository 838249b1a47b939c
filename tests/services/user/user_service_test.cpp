/*
 * Runs the user service against a fake account API, an in-memory credential store and a private
 * bus, and checks what sign-in, restore, sign-out and refresh leave behind. A test presets stored
 * entries or scripted failures, calls the service, then compares the recorded events, the store
 * and the fake server's request log. The presets must be in place before the call that reads them.
 * Event names are mostly compared as whole sequences, so an extra, missing or reordered
 * announcement fails the test.
 */
#include "services/user/user_service.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "base/log.h"
#include "services/bus_events.h"
#include "services/user/fake_account_api.h"
#include "test_util/log_capture.h"
#include "test_util/memory_credential_store.h"
#include "test_util/recording_frontend.h"

namespace orv {
namespace {

using testing::FakeAccountApi;

// One user service on a fake account API, an in-memory credential store and a
// bus of its own. Bus events are recorded into the same list as the front-end
// events (as "bus <name>"), so the test sees the order across both channels.
struct Harness {
  // Declaration order is lifetime order: members are destroyed from the bottom up. The service
  // goes before the client it refers to, and the subscriptions go before the front end their
  // callbacks write to.
  FakeAccountApi fake;
  MemoryCredentialStore store;
  RecordingFrontend frontend;
  Bus bus;
  std::vector<Subscription> recorded;  // ends before the bus
  std::unique_ptr<api::ApiClient> api;
  std::unique_ptr<UserService> service;

  // Recording starts once the service is built and before a test can call it, so events caused by
  // a test's own calls are recorded.
  Harness() {
    auto made = api::NewApiClient(fake.Url());
    EXPECT_TRUE(made);
    api = std::move(*made);
    service = std::make_unique<UserService>(*api, store, &frontend, bus);
    Record(events::UserLogin);
    Record(events::UserLoadedAuth);
    Record(events::UserAuthenticated);
    Record(events::UserIsPublisher);
    Record(events::UserLogout);
  }
  // The payload type comes from the key, so one helper serves events with different payloads. The
  // key is captured by value because the callback outlives this call. A payload that cannot be
  // encoded is recorded as "?", which keeps the event's place in the order.
  template <class P>
  void Record(EventKey<P> key) {
    recorded.push_back(bus.Subscribe(key, [this, key](const P& payload) {
      frontend.EmitRaw("bus " + std::string(key.name), EncodeJson(payload).value_or("?"));
    }));
  }
  // Returns nullopt when there is no such entry, which is how the tests check that a credential
  // was deleted.
  std::optional<std::string> Saved(std::string_view key) {
    auto entries = store.Entries();
    auto it = entries.find({std::string(kCredentialService), std::string(key)});
    if (it == entries.end()) return std::nullopt;
    return it->second;
  }
  // A failed ASSERT_TRUE returns from this helper only. The failure is reported, but the calling
  // test carries on.
  void Save(std::string_view key, std::string_view value) { ASSERT_TRUE(store.Set(kCredentialService, key, value)); }
  // Finds the first event of that name, so later repeats are not seen. The fallback text is not
  // JSON and cannot be mistaken for a payload.
  std::string Data(const std::string& name) {
    for (const auto& e : frontend.Events()) {
      if (e.name == name) return e.data_json;
    }
    return "<not sent>";
  }
  // Counts requests that reached the server, which tells a check that answered no from one that
  // was never made. The path holds 42, the id in kUserJson.
  size_t PublisherRequests() { return fake.server().RequestsTo("/v1/user/42/publishers").size(); }
  Status SignIn() { return service->Login({FakeAccountApi::kEmail, FakeAccountApi::kPassword}); }
};

using Names = std::vector<std::string>;

// Compared as exact text, so field order matters, and ids are written as JSON strings although the
// service holds them as numbers.
const std::string kUserJson =
    R"({"id":"42","displayName":"Ada","primaryEmail":"ada@example.com","steamId":"0","discordId":"0","createdDate":"2024-01-02T03:04:05Z"})";
const std::string kEmailsJson = R"([{"email":"ada@example.com","userId":"42","isValidated":true}])";

// Having nothing saved is a normal start: start-up succeeds, prints nothing and sends no request.
// Only a direct LoadSavedAuthentication call reports it, as ErrNoSavedAuthentication.
TEST(UserServiceTest, FirstStartWithAnEmptyStore) {
  Harness h;
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(h.service->ServiceStartup());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(h.frontend.Events().empty());
  EXPECT_FALSE(h.api->Client.IsAuthenticated());
  EXPECT_TRUE(h.fake.server().Requests().empty());
  EXPECT_EQ(h.service->GetUser().ID, 0);
  EXPECT_TRUE(h.service->LoadSavedAuthentication().error().Is(ErrNoSavedAuthentication));

  h.Save(kLoginCredentialKey, "");
  auto empty = h.service->LoadSavedAuthentication();
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Message(), "no saved authentication");
}

TEST(UserServiceTest, SavedSignInRestoresAndKeepsTheNewToken) {
  Harness h;
  // The token comes from the fake itself, so the server accepts it, unlike the made-up tokens in
  // the tests for refused sign-ins.
  const std::string saved = h.fake.IssueRefreshToken();
  h.Save(kLoginCredentialKey, saved);
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(h.service->ServiceStartup());
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed.find("Error"), std::string::npos) << printed;

  // A restored sign-in announces user:loaded_auth where a password sign-in announces user:login.
  // The two events after it are the same for both.
  EXPECT_EQ(h.frontend.Names(),
            (Names{"bus user:loaded_auth", "bus user:authenticated", "service:authenticateduser:login"}));
  EXPECT_EQ(h.Data("bus user:loaded_auth"), R"({"user":)" + kUserJson + "}");
  EXPECT_EQ(h.Data("bus user:authenticated"),
            R"({"user":)" + kUserJson + R"(,"userEmails":)" + kEmailsJson + R"(,"isPublisher":false})");
  // Front-end events carry a JSON array of arguments, hence the brackets. Bus payloads are
  // recorded as bare objects.
  EXPECT_EQ(h.Data("service:authenticateduser:login"), "[" + kUserJson + "]");
  EXPECT_EQ(h.Saved(kLoginCredentialKey), h.fake.LastRefreshToken());
  EXPECT_NE(h.Saved(kLoginCredentialKey), saved) << "the token from this sign-in replaces the used one";
  EXPECT_EQ(h.service->GetUser().ID, 42);
  EXPECT_EQ(h.service->GetUserEmails().size(), 1U);
  // No publisher flag was stored, so the restore must not ask for the publisher list.
  EXPECT_EQ(h.PublisherRequests(), 0U);
}

TEST(UserServiceTest, SavedSignInWithThePublisherFlag) {
  struct Case {
    std::string flag;
    std::string publishers;
    bool publisher;
    // nullopt means the entry must be gone after start-up.
    std::optional<std::string> flag_after;
    size_t checks;
  };
  // With flag "1" and a list holding id 1, one request is made and the flag stays. With only id 3
  // in the list, one request is made and the flag is deleted. The flag "yes" is not accepted as
  // set: it is deleted without a request, even though the list would have matched.
  const std::vector<Case> cases = {
      {"1", R"([{"id":"3","name":"Other"},{"id":"1","name":"Orvanta"}])", true, "1", 1},
      {"1", R"([{"id":"3","name":"Other"}])", false, std::nullopt, 1},
      {"yes", R"([{"id":"1","name":"Orvanta"}])", false, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    // A new harness for each case keeps events, request counts and stored flags from carrying
    // over.
    Harness h;
    h.fake.SetPublishers(c.publishers);
    h.Save(kLoginCredentialKey, h.fake.IssueRefreshToken());
    h.Save(kIsPublisherCredentialKey, c.flag);
    ASSERT_TRUE(h.service->ServiceStartup());
    EXPECT_EQ(h.service->IsPublisherUser(), c.publisher) << c.flag << " " << c.publishers;
    EXPECT_EQ(h.Saved(kIsPublisherCredentialKey), c.flag_after) << c.flag << " " << c.publishers;
    EXPECT_EQ(h.PublisherRequests(), c.checks);
    // The publisher events come after the complete sign-in sequence. Comparing the whole list also
    // proves that they are absent when the check says no.
    Names want = {"bus user:loaded_auth", "bus user:authenticated", "service:authenticateduser:login"};
    if (c.publisher) {
      want.insert(want.end(), {"bus user:is_publisher", "service:authenticateduser:publisher"});
      EXPECT_EQ(h.Data("bus user:is_publisher"),
                R"({"user":)" + kUserJson + R"(,"publisher":{"id":"1","name":"Orvanta"}})");
      EXPECT_EQ(h.Data("service:authenticateduser:publisher"), R"(["1"])");
    }
    EXPECT_EQ(h.frontend.Names(), want);
  }
}

TEST(UserServiceTest, RefusedOrUnreadableSavedSignIn) {
  {
    Harness h;
    // The fake never issued this token, so the refresh is refused. The error is printed and
    // start-up still returns success.
    h.Save(kLoginCredentialKey, "stale-token");
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(h.service->ServiceStartup()) << "start-up goes on signed out";
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Error loading saved authentication:\nunauthorized error: refresh token not valid\n");
    EXPECT_FALSE(h.api->Client.IsAuthenticated());
    EXPECT_EQ(h.Saved(kLoginCredentialKey), "stale-token") << "kept for the next start";
    EXPECT_TRUE(h.frontend.Events().empty());
  }
  {
    Harness h;
    // Here the store fails, not the server. No token could be read, so no request may be sent, and
    // the error goes to both standard output and the log.
    h.store.InjectFaults({.get = Error::New("keyring locked")});
    LogCapture log;
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(h.service->ServiceStartup());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Error loading saved authentication:\nkeyring locked\n");
    EXPECT_NE(log.Text().find("KEYRING Error loading saved authentication: keyring locked\n"), std::string::npos)
        << log.Text();
    EXPECT_TRUE(h.fake.server().Requests().empty());
  }
}

TEST(UserServiceTest, SignInAnnouncesAndSavesTheToken) {
  Harness h;
  // A flag left from an earlier session must not make a password sign-in a publisher sign-in. The
  // stored flag is consulted on restore, while this path depends on the clipboard.
  h.Save(kIsPublisherCredentialKey, "1");
  ASSERT_TRUE(h.SignIn());
  EXPECT_EQ(h.frontend.Names(), (Names{"bus user:login", "bus user:authenticated", "service:authenticateduser:login"}));
  EXPECT_EQ(h.Data("bus user:login"), R"({"user":)" + kUserJson + "}");
  EXPECT_EQ(h.Saved(kLoginCredentialKey), h.fake.LastRefreshToken());
  EXPECT_EQ(h.Saved(kIsPublisherCredentialKey), "1") << "no trigger text: the stored flag is left alone";
  EXPECT_FALSE(h.service->IsPublisherUser());
  EXPECT_EQ(h.PublisherRequests(), 0U);

  // A second sign-in on the same service is an error; it does not replace the current session.
  auto again = h.SignIn();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Message(), "you are authenticated");

  // A refused password must leave no trace: no event on either channel and nothing in the store.
  Harness wrong;
  auto refused = wrong.service->Login({FakeAccountApi::kEmail, "guess"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "unauthorized error: wrong e-mail or password");
  EXPECT_TRUE(wrong.frontend.Events().empty());
  EXPECT_TRUE(wrong.store.Entries().empty());
}

TEST(UserServiceTest, PublisherCheckAtSignIn) {
  struct Case {
    std::optional<std::string> clipboard;
    std::string publishers;  // empty: the list request fails
    bool publisher;
    std::optional<std::string> flag_after;  // the flag was "1" before
    size_t checks;
  };
  // The clipboard text must match exactly: a capital K or a trailing space means no request at
  // all. Once the request is made, a list without id 1 deletes the flag, but a failed request
  // leaves it at "1", because a failure does not show that the user has lost the role.
  const std::vector<Case> cases = {
      {"kestrel-toolsmode", R"([{"id":"3","name":"Other"},{"id":"1","name":"Orvanta"}])", true, "1", 1},
      {"kestrel-toolsmode", R"([{"id":"3","name":"Other"}])", false, std::nullopt, 1},
      {"kestrel-toolsmode", "", false, "1", 1},
      {"Kestrel-toolsmode", R"([{"id":"1","name":"Orvanta"}])", false, "1", 0},
      {"kestrel-toolsmode ", R"([{"id":"1","name":"Orvanta"}])", false, "1", 0},
      {std::nullopt, R"([{"id":"1","name":"Orvanta"}])", false, "1", 0},
  };
  for (const Case& c : cases) {
    Harness h;
    const std::string what = c.clipboard.value_or("<none>") + " " + c.publishers;
    h.frontend.SetClipboard(c.clipboard);
    h.Save(kIsPublisherCredentialKey, "1");
    if (c.publishers.empty()) {
      h.fake.Fail("/v1/user/42/publishers", 500);
    } else {
      h.fake.SetPublishers(c.publishers);
    }
    // Sign-in must succeed in every case, including the one where the publisher request fails with
    // status 500.
    ASSERT_TRUE(h.SignIn()) << what;
    EXPECT_EQ(h.service->IsPublisherUser(), c.publisher) << what;
    EXPECT_EQ(h.Saved(kIsPublisherCredentialKey), c.flag_after) << what;
    EXPECT_EQ(h.PublisherRequests(), c.checks) << what;
    const Names names = h.frontend.Names();
    // Checks for exactly one announcement, so sending it twice would fail as well.
    EXPECT_EQ(std::count(names.begin(), names.end(), "service:authenticateduser:publisher"), c.publisher ? 1 : 0)
        << what;
  }
}

TEST(UserServiceTest, SignOut) {
  Harness h;
  ASSERT_TRUE(h.SignIn());
  h.Save(kIsPublisherCredentialKey, "1");
  // The sign-in has already recorded events. Remembering the count lets the checks below look only
  // at what the sign-out adds.
  const size_t before = h.frontend.Events().size();
  ASSERT_TRUE(h.service->Logout());
  auto events = h.frontend.Events();
  ASSERT_EQ(events.size() - before, 2U);
  EXPECT_EQ(events[before].name, "bus user:logout");
  EXPECT_EQ(events[before].data_json, "{}");
  EXPECT_EQ(events[before + 1].name, "service:authenticateduser:logout");
  // The front-end event has no arguments and is recorded as null, while the bus event carries an
  // empty object.
  EXPECT_EQ(events[before + 1].data_json, "null");
  EXPECT_FALSE(h.api->Client.IsAuthenticated());
  EXPECT_EQ(h.Saved(kLoginCredentialKey), std::nullopt);
  EXPECT_EQ(h.Saved(kIsPublisherCredentialKey), "1") << "the publisher flag stays";
  EXPECT_EQ(h.service->GetUser().ID, 0);
  EXPECT_FALSE(h.service->IsPublisherUser());
  EXPECT_EQ(h.service->GetUserEmails().size(), 1U) << "the e-mail list is left as it was";

  // Signed out already: the error comes back, and the rest happens anyway.
  h.Save(kLoginCredentialKey, "left-over");
  auto again = h.service->Logout();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Message(), "you are not authenticated");
  EXPECT_EQ(h.Saved(kLoginCredentialKey), std::nullopt);
  // The list covers the whole test, so its last two names belong to the second sign-out. They show
  // that both channels are told even when the client reports an error.
  const Names names = h.frontend.Names();
  EXPECT_EQ(Names(names.end() - 2, names.end()), (Names{"bus user:logout", "service:authenticateduser:logout"}));

  // A store that cannot delete does not stop the sign-out.
  ASSERT_TRUE(h.SignIn());
  h.store.InjectFaults({.del = Error::New("keyring locked")});
  EXPECT_TRUE(h.service->Logout());
  EXPECT_FALSE(h.api->Client.IsAuthenticated());
}

TEST(UserServiceTest, FailuresAfterTheClientSignedIn) {
  {
    Harness h;
    // The e-mail list is fetched after the client has signed in. Failing it leaves the two apart:
    // the client is authenticated, but the service has no user, announces nothing and saves no
    // token.
    h.fake.Fail("/v1/user/42/emails", 500);
    auto s = h.SignIn();
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().Message(), "non 200 response error: scripted failure");
    EXPECT_TRUE(h.api->Client.IsAuthenticated()) << "the client itself is signed in";
    EXPECT_TRUE(h.frontend.Events().empty());
    EXPECT_TRUE(h.store.Entries().empty());
    EXPECT_EQ(h.service->GetUser().ID, 0);
    // The client's state decides this, so a retry is refused although the service holds no user.
    EXPECT_EQ(h.SignIn().error().Message(), "you are authenticated");
  }
  {
    // A store that cannot write: logged, and the sign-in still succeeds.
    Harness h;
    h.store.InjectFaults({.set = Error::New("keyring full")});
    LogCapture log;
    ASSERT_TRUE(h.SignIn());
    EXPECT_NE(log.Text().find("[UserService.postAuthenticationHandler] Error saving credential: error saving refresh "
                              "token to keyring, credential was not saved: keyring full\n"),
              std::string::npos)
        << log.Text();
    // The three sign-in events are still sent, so a token that could not be saved does not hold
    // back the announcement.
    EXPECT_EQ(h.frontend.Names().size(), 3U);
  }
}

TEST(UserServiceTest, UpdateAndRefreshUserData) {
  Harness h;
  ASSERT_TRUE(h.SignIn());
  const size_t before = h.frontend.Events().size();
  // The update is followed by a refresh, which replaces the stored user and sends the two events
  // checked below.
  ASSERT_TRUE(h.service->UpdateUser({.DisplayName = "Bea"}));
  EXPECT_EQ(h.service->GetUser().DisplayName, "Bea");
  auto events = h.frontend.Events();
  ASSERT_EQ(events.size() - before, 2U);
  EXPECT_EQ(events[before].name, "bus user:authenticated");
  EXPECT_EQ(events[before + 1].name, "service:authenticateduser:refresh-user-data");
  EXPECT_NE(events[before + 1].data_json.find(R"("displayName":"Bea")"), std::string::npos);

  // The change went through even though the refresh after it failed.
  h.fake.Fail("/v1/user/42/emails", 500);
  EXPECT_TRUE(h.service->UpdateUser({.DisplayName = "Cy"}));
  EXPECT_EQ(h.fake.DisplayName(), "Cy");
  EXPECT_EQ(h.service->GetUser().DisplayName, "Bea") << "nothing stored from the failed refresh";
  // The scripted e-mail failure is still in force. Called directly, the refresh returns the error
  // that UpdateUser did not pass on.
  EXPECT_FALSE(h.service->RefreshUserData());

  // Now the update request itself is refused, and that error does reach the caller, as ErrInput
  // for status 400.
  h.fake.Fail("/v1/user/42", 400);
  auto refused = h.service->UpdateUser({.DisplayName = "Di"});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(api::ErrInput));
}

TEST(UserServiceTest, PasswordsAndRefreshTokensStayOutOfLogsAndOutput) {
  LogCapture log;
  ::testing::internal::CaptureStdout();
  {
    // The harness lives in an inner scope, so anything written while it is torn down is captured
    // too.
    Harness h;
    ASSERT_TRUE(h.SignIn());
    ASSERT_TRUE(h.service->Logout());
    // The sign-out above matters: while signed in, this call would be turned away before the
    // password was used.
    EXPECT_FALSE(h.service->Login({FakeAccountApi::kEmail, "wrong secret guess"}));
    // Begins with the "refresh-" text searched for below, so printing this token on refusal would
    // be noticed.
    h.Save(kLoginCredentialKey, "refresh-stale");
    ASSERT_TRUE(h.service->ServiceStartup());
    h.Save(kLoginCredentialKey, h.fake.IssueRefreshToken());
    // Set after the Save above, which writes through the same store and would fail as well.
    h.store.InjectFaults({.set = Error::New("keyring full")});
    ASSERT_TRUE(h.service->ServiceStartup());
    ASSERT_TRUE(h.api->Client.IsAuthenticated());
  }
  const std::string out = ::testing::internal::GetCapturedStdout() + log.Text();
  // Without this check, an empty capture would pass the search below without proving anything.
  EXPECT_NE(out.find("[UserService.Login] User Login"), std::string::npos) << "the capture works";
  for (const std::string secret : {FakeAccountApi::kPassword, "wrong secret guess", "refresh-"}) {
    EXPECT_EQ(out.find(secret), std::string::npos) << secret << " in:\n" << out;
  }
}

}  // namespace
}  // namespace orv
