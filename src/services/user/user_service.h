// The accounts service the pages call: sign-in with e-mail and password, the
// saved sign-in across restarts (the refresh token in the credential store),
// the signed-in user's record and e-mail addresses, the publisher check and
// sign-out. Every change of sign-in state goes out on the bus and straight to
// the pages.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/api_client.h"
#include "base/bus.h"
#include "base/sync.h"
#include "platform/credentials/credential_store.h"
#include "shell/frontend.h"

namespace orv {

// The sign-in form of the pages.
struct LoginProps {
  std::string Email;
  std::string Password;
};
constexpr auto Describe(std::type_identity<LoginProps>) {
  return record("LoginProps", field("email", &LoginProps::Email), field("password", &LoginProps::Password));
}

inline const Error ErrNoSavedAuthentication = Error::Kind("no saved authentication");

// The credential-store entries of the launcher.
inline constexpr std::string_view kCredentialService = "industries.orvanta.launcher";
inline constexpr std::string_view kLoginCredentialKey = "login";
inline constexpr std::string_view kIsPublisherCredentialKey = "is-publisher";

// Clipboard text that asks for the publisher check at sign-in.
inline constexpr std::string_view kPublisherTriggerText = "kestrel-toolsmode";
// The publisher whose members get the publisher tools.
inline constexpr int64_t kToolsPublisherID = 1;

class UserService {
 public:
  // `frontend` may be null: the process-wide one is used at each emit.
  UserService(api::ApiClient& api_client, CredentialStore& credentials, Frontend* frontend = nullptr,
              Bus& bus = GlobalBus());
  ~UserService();
  UserService(const UserService&) = delete;
  UserService& operator=(const UserService&) = delete;

  // Restores a saved sign-in; called once at start. Never fails: the
  // launcher then starts signed out.
  Status ServiceStartup() EXCLUDES(mu_);

  Status Login(const LoginProps& props) EXCLUDES(mu_);
  // Clears the local state, forgets the saved sign-in and announces the
  // sign-out even when nobody was signed in (whose error is returned).
  Status Logout() EXCLUDES(mu_);
  Status CreateUser(const api::CreateUserProps& props);
  // The signed-in user; the empty record (id 0) when nobody is signed in.
  api::User GetUser() EXCLUDES(mu_);
  Status UpdateUser(const api::UpdateUserProps& props) EXCLUDES(mu_);
  Status RefreshUserData() EXCLUDES(mu_);
  bool IsPublisherUser() EXCLUDES(mu_);
  std::vector<api::UserEmail> GetUserEmails() EXCLUDES(mu_);
  Status ResendEmailValidationEmail(const std::string& email);
  Status ValidateEmail(const std::string& token);
  Result<std::vector<api::Branch>> ListAvailableBranches(int64_t app_id);
  Status LoadSavedAuthentication() EXCLUDES(mu_);

 private:
  Status postAuthenticationHandler(std::string_view event_name, bool save) EXCLUDES(mu_);
  Status saveCredential();
  void handlePublisherCheck() EXCLUDES(mu_);
  Frontend* frontend();

  api::ApiClient& apiClient_;
  CredentialStore& credentials_;
  Frontend* frontend_;
  Bus& bus_;

  SharedMutex mu_;
  std::optional<api::User> user_ GUARDED_BY(mu_);
  std::vector<api::UserEmail> userEmails_ GUARDED_BY(mu_);
  bool isPublisher_ GUARDED_BY(mu_) = false;
};

}  // namespace orv
