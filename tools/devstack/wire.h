// Bodies of the account API that only the server side needs a record for:
// the one-key answer objects around the shared records. The request bodies
// are the launcher's own.
#pragma once

#include <string>
#include <type_traits>

#include "api/bodies.h"
#include "api/records.h"
#include "base/fields.h"

namespace orv::devstack {

using api::AddonsBody;
using api::EmailBody;
using api::LoginBody;
using api::PasswordBody;
using api::TokenBody;
using api::VersionBody;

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
