// Bodies of the account API that only the server side needs a record for:
// the one-key request and answer objects around the shared records.
#pragma once

#include <string>
#include <type_traits>

#include "api/records.h"
#include "base/fields.h"

namespace orv::devstack {

struct LoginBody {
  std::string Email;
  std::string Password;
  bool RememberLogin{};
};
constexpr auto Describe(std::type_identity<LoginBody>) {
  return record("LoginBody", field("email", &LoginBody::Email), field("password", &LoginBody::Password),
                field("rememberLogin", &LoginBody::RememberLogin));
}

struct EmailBody {
  std::string Email;
};
constexpr auto Describe(std::type_identity<EmailBody>) { return record("EmailBody", field("email", &EmailBody::Email)); }

struct TokenBody {
  std::string Token;
};
constexpr auto Describe(std::type_identity<TokenBody>) { return record("TokenBody", field("token", &TokenBody::Token)); }

struct PasswordBody {
  std::string Password;
};
constexpr auto Describe(std::type_identity<PasswordBody>) {
  return record("PasswordBody", field("password", &PasswordBody::Password));
}

struct VersionBody {
  int64_t VersionID{};
};
constexpr auto Describe(std::type_identity<VersionBody>) {
  return record("VersionBody", field("versionId", &VersionBody::VersionID, id_string));
}

struct AddonsBody {
  api::JSONInt64Slice AppAddonIDs;
};
constexpr auto Describe(std::type_identity<AddonsBody>) {
  return record("AddonsBody", field("appAddonIds", &AddonsBody::AppAddonIDs));
}

struct ClientSessionTokenBody {
  std::string ClientSessionToken;
};
constexpr auto Describe(std::type_identity<ClientSessionTokenBody>) {
  return record("ClientSessionTokenBody", field("clientSessionToken", &ClientSessionTokenBody::ClientSessionToken));
}

struct CreateServerAnswer {
  std::string ServerID;
  std::string ServerToken;
};
constexpr auto Describe(std::type_identity<CreateServerAnswer>) {
  return record("CreateServerAnswer", field("serverId", &CreateServerAnswer::ServerID),
                field("serverToken", &CreateServerAnswer::ServerToken));
}

// A hosting agent's refusal: its answers all carry "status" and "error".
struct GardenStatusBody {
  std::string Status;
  std::string Error;
};
constexpr auto Describe(std::type_identity<GardenStatusBody>) {
  return record("GardenStatusBody", field("status", &GardenStatusBody::Status),
                field("error", &GardenStatusBody::Error));
}

// The "results" of a hosting agent's sapling action.
struct SaplingActionResult {
  int64_t SaplingID{};
  std::string State;
};
constexpr auto Describe(std::type_identity<SaplingActionResult>) {
  return record("SaplingActionResult", field("saplingID", &SaplingActionResult::SaplingID),
                field("state", &SaplingActionResult::State));
}

}  // namespace orv::devstack
