// The order in which the pages hear of sign-in changes: the view bridge's
// forwarded bus events and the user service's own front-end events, through
// the process-wide front end as in the launcher.
#include <gtest/gtest.h>

#include "services/user/fake_account_api.h"
#include "services/user/user_service.h"
#include "services/view/view_service.h"
#include "test_util/memory_credential_store.h"
#include "test_util/recording_frontend.h"

namespace orv {
namespace {

using testing::FakeAccountApi;
using Events = std::vector<std::pair<std::string, std::string>>;

class EventOrderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = api::NewApiClient(fake_.Url());
    ASSERT_TRUE(made);
    api_ = std::move(*made);
    SetCurrentFrontend(&frontend_);
    view_.HandleBusEvents();
    // No front end of its own: the service emits through the process-wide one.
    service_ = std::make_unique<UserService>(*api_, store_, nullptr, bus_);
  }
  void TearDown() override { SetCurrentFrontend(nullptr); }

  // Name and data of every event after the first `from`.
  Events Since(size_t from) {
    Events out;
    auto all = frontend_.Events();
    for (size_t i = from; i < all.size(); ++i) out.emplace_back(all[i].name, all[i].data_json);
    return out;
  }

  FakeAccountApi fake_;
  MemoryCredentialStore store_;
  RecordingFrontend frontend_;
  Bus bus_;
  ViewService view_{bus_};
  std::unique_ptr<api::ApiClient> api_;
  std::unique_ptr<UserService> service_;
};

const std::string kUser =
    R"({"id":"42","displayName":"Ada","primaryEmail":"ada@example.com","steamId":"0","discordId":"0","createdDate":"2024-01-02T03:04:05Z"})";
const std::string kAuthenticated =
    R"({"user":)" + kUser +
    R"(,"userEmails":[{"email":"ada@example.com","userId":"42","isValidated":true}],"isPublisher":false})";

TEST_F(EventOrderTest, SignInThenSignOut) {
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(service_->Login({FakeAccountApi::kEmail, FakeAccountApi::kPassword}));
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("** On Handler: Sending Event: user:authenticated\n"),
            std::string::npos);
  EXPECT_EQ(Since(0), (Events{{"service:view:authenticated", "[" + kAuthenticated + "]"},
                              {"service:authenticateduser:login", "[" + kUser + "]"}}));

  ASSERT_TRUE(service_->Logout());
  EXPECT_EQ(Since(2), (Events{{"service:view:logout", "[{}]"}, {"service:authenticateduser:logout", "null"}}));
}

TEST_F(EventOrderTest, SavedSignInWithPublisherAccess) {
  fake_.SetPublishers(R"([{"id":"1","name":"Orvanta"}])");
  ASSERT_TRUE(store_.Set(kCredentialService, kLoginCredentialKey, fake_.IssueRefreshToken()));
  ASSERT_TRUE(store_.Set(kCredentialService, kIsPublisherCredentialKey, "1"));
  ASSERT_TRUE(service_->ServiceStartup());
  EXPECT_EQ(
      Since(0),
      (Events{{"service:view:authenticated", "[" + kAuthenticated + "]"},
              {"service:authenticateduser:login", "[" + kUser + "]"},
              {"service:view:is-publisher", R"([{"user":)" + kUser + R"(,"publisher":{"id":"1","name":"Orvanta"}}])"},
              {"service:authenticateduser:publisher", R"(["1"])"}}));
}

}  // namespace
}  // namespace orv
