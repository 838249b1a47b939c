// Endpoints of the signed-in player's own account.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "api/client.h"
#include "api/records.h"

namespace orv::api {

class UserClient {
 public:
  explicit UserClient(Client& client) : client_(client) {}

  // Only while signed out.
  Status CreateUser(const CreateUserProps& props);
  Status ResetUserPassword(std::string_view email);

  // The rest need a sign-in of scope "user".
  Status ValidateUserEmail(std::string_view token);
  Result<User> GetUser();
  Status UpdateUser(const UpdateUserProps& props);
  Status CreateUserEmail(std::string_view email);
  Result<std::vector<UserEmail>> ListUserEmails();
  Status RemoveUserEmail(std::string_view email);
  Status UpdateUserPrimaryEmail(std::string_view email);
  Status ResendEmailValidationEmail(std::string_view email);
  Result<std::vector<Publisher>> ListUserPublishers();
  Result<std::vector<Branch>> ListAppBranches(int64_t app_id);
  // The bearer token the content installer presents to the publishing API.
  Result<std::string> GetAppLeaseToken(int64_t app_id);

 private:
  // Checks the sign-in and its scope; yields the user id as a path segment.
  Result<std::string> userSegment() const;
  Status requireSignedOut() const;

  Client& client_;
};

}  // namespace orv::api
