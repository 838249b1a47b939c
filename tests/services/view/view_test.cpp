/*
 * Publishes user events on a private bus and checks what the view service sends on to the front
 * end. Four bus events and one navigation give four front-end events, because the login event is
 * not forwarded.
 */
#include <gtest/gtest.h>

#include "services/bus_events.h"
#include "services/view/view_service.h"
#include "shell/frontend.h"
#include "test_util/recording_frontend.h"

namespace orv {
namespace {

TEST(ViewService, ForwardsUserEventsAndNavigates) {
  Bus bus;
  RecordingFrontend frontend;
  // The view is given only the bus and reaches the front end through this global pointer. It is
  // cleared at the end because the recorder is a local object.
  SetCurrentFrontend(&frontend);
  ViewService view(bus);
  view.HandleBusEvents();

  api::User user;
  user.ID = 42;
  user.DisplayName = "Ann";
  bus.Publish(events::UserLogin, UserLoginEventPayload{user});  // nobody forwards this one
  bus.Publish(events::UserAuthenticated,
              UserAuthenticatedEventPayload{user, {api::UserEmail{"a@b.c", 42, true}}, true});
  bus.Publish(events::UserIsPublisher, UserIsPublisherEventPayload{user, api::Publisher{1, "Orvanta"}});
  bus.Publish(events::UserLogout, UserLogoutEventPayload{});
  view.Navigate("/account/settings?validate-email&token=t");

  const auto events = frontend.Events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].name, "service:view:authenticated");
  // The first 48 characters stop inside the key after displayName, so the user fields left unset
  // here need not be spelled out.
  EXPECT_EQ(events[0].data_json.substr(0, 48), R"([{"user":{"id":"42","displayName":"Ann","primary)");
  EXPECT_NE(events[0].data_json.find(
                R"("userEmails":[{"email":"a@b.c","userId":"42","isValidated":true}],"isPublisher":true}])"),
            std::string::npos)
      << events[0].data_json;
  EXPECT_EQ(events[1].name, "service:view:is-publisher");
  EXPECT_NE(events[1].data_json.find(R"("publisher":{"id":"1","name":"Orvanta"})"), std::string::npos);
  EXPECT_EQ(events[2].name, "service:view:logout");
  EXPECT_EQ(events[2].data_json, "[{}]");
  EXPECT_EQ(events[3].name, "service:view:navigate");
  EXPECT_EQ(events[3].data_json, R"(["/account/settings?validate-email&token=t"])");
  SetCurrentFrontend(nullptr);
}

}  // namespace
}  // namespace orv
