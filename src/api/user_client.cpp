/*
 * Runs the account calls of a player, checking the sign-in state locally before any request is
 * sent. Creating an account and resetting a password first pass requireSignedOut; the other calls
 * start with userSegment, which also supplies the user part of their path. When either check
 * fails, its error is returned and nothing goes out. Otherwise one request is made through the
 * shared Client, and its status or decoded answer is returned.
 */
#include "api/user_client.h"

#include <fmt/format.h>

#include "api/bodies.h"
#include "base/log.h"

namespace orv::api {

Status UserClient::requireSignedOut() const {
  if (client_.IsAuthenticated()) return Fail(ErrAuthenticated);
  return {};
}

Result<std::string> UserClient::userSegment() const {
  // Read anew for every call, so a sign-out or a change of account takes effect with the next
  // request.
  auto auth = client_.GetAuth();
  if (!auth) return Fail(auth.error());
  // Checked after the sign-in itself, so being signed out gives the error of GetAuth and a sign-in
  // of another scope gives ErrIncorrectScope.
  if (auth->Scope != "user") return Fail(ErrIncorrectScope);
  return PathSegment(auth->ScopeID);
}

Status UserClient::CreateUser(const CreateUserProps& props) {
  if (auto s = requireSignedOut(); !s) return s;
  return client_.DoRequest("PUT", "/v1/user/create", JsonBody(props)).status();
}

Status UserClient::ResetUserPassword(std::string_view email) {
  if (auto s = requireSignedOut(); !s) return s;
  return client_.DoRequest("POST", "/v1/user/reset-password", JsonBody(EmailBody{std::string(email)})).status();
}

Status UserClient::ValidateUserEmail(std::string_view token) {
  auto user = userSegment();
  if (!user) return Fail(user.error());
  // The token goes in the body, while the path names the signed-in user; the address to validate
  // is not sent.
  return client_
      .DoRequest("POST", fmt::format("/v1/user/{}/emails/validate", *user), JsonBody(TokenBody{std::string(token)}))
      .status();
}

Result<User> UserClient::GetUser() {
  auto user = userSegment();
  if (!user) return Fail(user.error());
  User out;
  if (auto s = client_.DoRequest("GET", fmt::format("/v1/user/{}", *user), {}, {}, JsonTarget(out)).status(); !s) {
    return Fail(s.error());
  }
  return out;
}

Status UserClient::UpdateUser(const UpdateUserProps& props) {
  auto user = userSegment();
  if (!user) return Fail(user.error());
  // Only the fields set in props reach the body, since its table omits empty ones.
  return client_.DoRequest("PATCH", fmt::format("/v1/user/{}", *user), JsonBody(props)).status();
}

Status UserClient::CreateUserEmail(std::string_view email) {
  auto user = userSegment();
  if (!user) return Fail(user.error());
  return client_.DoRequest("PUT", fmt::format("/v1/user/{}/emails", *user), JsonBody(EmailBody{std::string(email)}))
      .status();
}

Result<std::vector<UserEmail>> UserClient::ListUserEmails() {
  auto user = userSegment();
  if (!user) return Fail(user.error());
  std::vector<UserEmail> out;
  // The whole Reply is kept, not just its status, because the raw body is printed below in both
  // outcomes.
  Reply reply = client_.DoRequest("GET", fmt::format("/v1/user/{}/emails", *user), {}, {}, JsonTarget(out));
  // A request can end without a response, for instance when no connection was made; the body then
  // counts as empty text instead of being read through a missing response.
  const std::string body = reply.response ? reply.response->Body : std::string();
  if (!reply.ok()) {
    Printf("Error getting user emails: {} {}\n", *reply.error, body);
    return Fail(*reply.error);
  }
  Printf("Got user emails: {} {}\n", body, V(out));
  return out;
}

Status UserClient::RemoveUserEmail(std::string_view email) {
  auto user = userSegment();
  if (!user) return Fail(user.error());
  // The address is part of the path here, so it goes through PathSegment; CreateUserEmail sends it
  // in the body and needs no such step.
  return client_.DoRequest("DELETE", fmt::format("/v1/user/{}/emails/{}", *user, PathSegment(email))).status();
}

Status UserClient::UpdateUserPrimaryEmail(std::string_view email) {
  auto user = userSegment();
  if (!user) return Fail(user.error());
  return client_.DoRequest("POST", fmt::format("/v1/user/{}/emails/{}/primary", *user, PathSegment(email))).status();
}

Status UserClient::ResendEmailValidationEmail(std::string_view email) {
  auto user = userSegment();
  if (!user) return Fail(user.error());
  return client_.DoRequest("POST", fmt::format("/v1/user/{}/emails/{}/resend-validation", *user, PathSegment(email)))
      .status();
}

Result<std::vector<Publisher>> UserClient::ListUserPublishers() {
  auto user = userSegment();
  if (!user) return Fail(user.error());
  std::vector<Publisher> out;
  if (auto s = client_.DoRequest("GET", fmt::format("/v1/user/{}/publishers", *user), {}, {}, JsonTarget(out)).status();
      !s) {
    return Fail(s.error());
  }
  return out;
}

// Asks under the user's own path and needs the "user" scope, unlike the call of the same name in
// PublisherClient, which uses the publisher path and makes no local check.
Result<std::vector<Branch>> UserClient::ListAppBranches(int64_t app_id) {
  auto user = userSegment();
  if (!user) return Fail(user.error());
  std::vector<Branch> out;
  if (auto s =
          client_.DoRequest("GET", fmt::format("/v1/user/{}/apps/{}/branches", *user, app_id), {}, {}, JsonTarget(out))
              .status();
      !s) {
    return Fail(s.error());
  }
  return out;
}

Result<std::string> UserClient::GetAppLeaseToken(int64_t app_id) {
  auto user = userSegment();
  if (!user) return Fail(user.error());
  // The same record that ValidateUserEmail sends as a body serves here to decode the answer.
  TokenBody answer;
  if (auto s = client_
                   .DoRequest("POST", fmt::format("/v1/user/{}/apps/{}/leases/token", *user, app_id), {}, {},
                              JsonTarget(answer))
                   .status();
      !s) {
    return Fail(s.error());
  }
  // Handed to the caller without being stored, so each call makes a new request.
  return answer.Token;
}

}  // namespace orv::api
