// Request bodies of the account and publisher APIs: the one-key objects that
// the launcher sends and the development server reads, from one table each.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

#include "api/records.h"
#include "base/fields.h"

namespace orv::api {

// The body of a sign-in with credentials. It holds the password, so it is
// only ever encoded into the request and never printed.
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
constexpr auto Describe(std::type_identity<EmailBody>) {
  return record("EmailBody", field("email", &EmailBody::Email));
}

struct TokenBody {
  std::string Token;
};
constexpr auto Describe(std::type_identity<TokenBody>) {
  return record("TokenBody", field("token", &TokenBody::Token));
}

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
  JSONInt64Slice AppAddonIDs;
};
constexpr auto Describe(std::type_identity<AddonsBody>) {
  return record("AddonsBody", field("appAddonIds", &AddonsBody::AppAddonIDs));
}

}  // namespace orv::api
