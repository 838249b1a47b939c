/*
 * Resolves who and what a request is about, and turns handler failures into HTTP error replies.
 * The constructor fills one router from five route groups, and On wraps a handler so that it can
 * simply return the error of a failed Require check. Those checks hand out pointers to records in
 * the World, so a handler needs its lock from the first check until it has finished with the
 * records.
 */
#include "api_service.h"

#include "base/strings.h"

namespace orv::devstack {

std::optional<int64_t> ParseId(std::string_view text) {
  auto v = ParseInt64(text);
  if (!v || *v <= 0) return std::nullopt;
  return *v;
}

ApiService::ApiService(World& world, std::string cdn_v1_base) : world_(world), cdn_v1_base_(std::move(cdn_v1_base)) {
  AddAuthRoutes();
  AddUserRoutes();
  AddPublisherRoutes();
  AddOnlineRoutes();
  AddPublishingRoutes();
}

void ApiService::On(std::string method, std::string_view pattern, std::function<Outcome(Call&)> fn) {
  router_.Handle(std::move(method), pattern, [fn = std::move(fn)](Call& call) {
    // Success carries no value, so the reply to a successful call is the handler's own work; only
    // an error is written here.
    if (auto r = fn(call); !r) ReplyError(call.res, r.error());
  });
}

std::expected<UserRecord*, HttpError> ApiService::RequireUser(const httplib::Request& req) {
  const std::string token = AuthorizationCredentials(req, "Bearer");
  if (token.empty()) return Refuse(401, "missing access token");
  const TokenRecord* rec = world_.FindToken(token, TokenKind::kAccess);
  // A valid token whose user cannot be found ends in the same 401 as an expired one.
  UserRecord* user = rec != nullptr ? world_.FindUser(rec->user_id) : nullptr;
  if (user == nullptr) return Refuse(401, "invalid or expired access token");
  return user;
}

std::expected<UserRecord*, HttpError> ApiService::RequireSelf(const Call& call, size_t index) {
  // The token is checked before the path, so a caller without one gets 401 even when the id is
  // malformed.
  auto user = RequireUser(call.req);
  if (!user) return user;
  auto id = ParseId(call.params[index]);
  if (!id) return Refuse(400, "invalid user id");
  if (*id != (*user)->id) return Refuse(403, "you may only access your own account");
  return user;
}

std::expected<AppRecord*, HttpError> ApiService::RequireApp(const Call& call, size_t index) {
  auto id = ParseId(call.params[index]);
  if (!id) return Refuse(400, "invalid app id");
  AppRecord* app = world_.FindApp(*id);
  if (app == nullptr) return Refuse(404, "app not found");
  return app;
}

std::expected<AppRecord*, HttpError> ApiService::RequirePublisherApp(const Call& call, size_t index,
                                                                     const UserRecord& user) {
  auto app = RequireApp(call, index);
  if (!app) return app;
  if (!world_.IsPublisherMember(user, **app)) return Refuse(403, "you are not a member of this app's publisher");
  return app;
}

std::expected<int64_t, HttpError> ApiService::RequireClientSession(const httplib::Request& req, int64_t app_id) {
  const std::string token = AuthorizationCredentials(req, "Bearer");
  if (token.empty()) return Refuse(401, "missing client session token");
  const TokenRecord* rec = world_.FindToken(token, TokenKind::kClientSession);
  if (rec == nullptr) {
    // The second lookup only picks a clearer message for a caller who sent an access token; both
    // cases answer 401.
    if (world_.FindToken(token, TokenKind::kAccess) != nullptr) {
      return Refuse(401, "a client session token is required");
    }
    return Refuse(401, "invalid or expired client session token");
  }
  if (rec->app_id != app_id) return Refuse(403, "client session token is not valid for this app");
  return rec->user_id;
}

}  // namespace orv::devstack
