// The names and payload records of the events on the in-process bus. Each
// name carries exactly one payload type; EventKey<P> makes a mismatch a
// compile error. Payloads that the view bridge forwards to the pages travel
// in the JSON form of their field tables.
#pragma once

#include <vector>

#include "api/records.h"
#include "base/bus.h"
#include "game/events.h"
#include "game/records.h"

namespace orv {

// --- user service --------------------------------------------------------------------

// After an interactive sign-in fetched the user's data.
struct UserLoginEventPayload {
  api::User User;
};
constexpr auto Describe(std::type_identity<UserLoginEventPayload>) {
  return record("UserLoginEventPayload", field("user", &UserLoginEventPayload::User));
}

// After a saved sign-in was restored and the user's data fetched.
struct UserLoadedAuthEventPayload {
  api::User User;
};
constexpr auto Describe(std::type_identity<UserLoadedAuthEventPayload>) {
  return record("UserLoadedAuthEventPayload", field("user", &UserLoadedAuthEventPayload::User));
}

// After every sign-in or restore, and after a refresh of the user's data.
struct UserAuthenticatedEventPayload {
  api::User User;
  std::vector<api::UserEmail> UserEmails;
  bool IsPublisher{};
};
constexpr auto Describe(std::type_identity<UserAuthenticatedEventPayload>) {
  return record("UserAuthenticatedEventPayload", field("user", &UserAuthenticatedEventPayload::User),
                field("userEmails", &UserAuthenticatedEventPayload::UserEmails),
                field("isPublisher", &UserAuthenticatedEventPayload::IsPublisher));
}

// When the publisher check found the publisher that grants the tools.
struct UserIsPublisherEventPayload {
  api::User User;
  api::Publisher Publisher;
};
constexpr auto Describe(std::type_identity<UserIsPublisherEventPayload>) {
  return record("UserIsPublisherEventPayload", field("user", &UserIsPublisherEventPayload::User),
                field("publisher", &UserIsPublisherEventPayload::Publisher));
}

// On sign-out.
struct UserLogoutEventPayload {};
constexpr auto Describe(std::type_identity<UserLogoutEventPayload>) { return record("UserLogoutEventPayload"); }

namespace events {

inline constexpr EventKey<UserLoginEventPayload> UserLogin{"user:login"};
inline constexpr EventKey<UserLoadedAuthEventPayload> UserLoadedAuth{"user:loaded_auth"};
inline constexpr EventKey<UserAuthenticatedEventPayload> UserAuthenticated{"user:authenticated"};
inline constexpr EventKey<UserIsPublisherEventPayload> UserIsPublisher{"user:is_publisher"};
inline constexpr EventKey<UserLogoutEventPayload> UserLogout{"user:logout"};

}  // namespace events

// --- game library ---------------------------------------------------------------------
// (The stored-branch event, "branch_config:updated", is the configuration
// store's own: game/events.h.)

// An install reached "successful"; in-process only.
struct InstallerSuccessEventPayload {
  std::string AppId;
  std::string Branch;
  std::string InstallPath;
};

// An install run reported "error": once per failure, again only after the
// run was resumed; in-process only.
struct InstallerFailedEventPayload {
  std::string AppId;
  std::string Branch;
  std::string InstallPath;
  std::string ErrorMessage;
};

namespace events {

inline constexpr EventKey<InstallerSuccessEventPayload> InstallerSuccess{"installer:success"};
inline constexpr EventKey<InstallerFailedEventPayload> InstallerFailed{"installer:failed"};

}  // namespace events

}  // namespace orv
