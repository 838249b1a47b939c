// The account and platform API and the publishing API, which share one base
// address: /v1/auth, /v1/user, /v1/publisher, /v1/online and /v1/apps.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include "base/sync.h"
#include "http_util.h"
#include "world.h"

namespace orv::devstack {

using Outcome = std::expected<void, HttpError>;
inline std::unexpected<HttpError> Refuse(int status, std::string message) {
  return std::unexpected<HttpError>(HttpError{status, std::move(message)});
}

class ApiService {
 public:
  // `cdn_v1_base` is what the download call answers as the content-delivery
  // base address ("http://127.0.0.1:<port>/v1").
  ApiService(World& world, std::string cdn_v1_base);
  [[nodiscard]] const Router& Routes() const { return router_; }

 private:
  void On(std::string method, std::string_view pattern, std::function<Outcome(Call&)> fn);
  void AddAuthRoutes();
  void AddUserRoutes();
  void AddPublisherRoutes();
  void AddOnlineRoutes();
  void AddPublishingRoutes();

  // The following expect the world's lock to be held.
  // The user of the request's access token.
  std::expected<UserRecord*, HttpError> RequireUser(const httplib::Request& req) REQUIRES(world_.Mu());
  // The user of the access token, who must be the one named by path parameter `index`.
  std::expected<UserRecord*, HttpError> RequireSelf(const Call& call, size_t index) REQUIRES(world_.Mu());
  // The app named by path parameter `index`.
  std::expected<AppRecord*, HttpError> RequireApp(const Call& call, size_t index) REQUIRES(world_.Mu());
  // The app, for a member of its publisher only.
  std::expected<AppRecord*, HttpError> RequirePublisherApp(const Call& call, size_t index, const UserRecord& user)
      REQUIRES(world_.Mu());
  // The user of the client-session token issued for the app.
  std::expected<int64_t, HttpError> RequireClientSession(const httplib::Request& req, int64_t app_id)
      REQUIRES(world_.Mu());

  World& world_;
  Mutex cdn_mu_;
  std::string cdn_v1_base_ GUARDED_BY(cdn_mu_);

 public:
  // The content-delivery address the download endpoint hands out from now on.
  void SetCdnBase(std::string cdn_v1_base) EXCLUDES(cdn_mu_) {
    MutexLock lock(cdn_mu_);
    cdn_v1_base_ = std::move(cdn_v1_base);
  }
  std::string CdnBase() EXCLUDES(cdn_mu_) {
    MutexLock lock(cdn_mu_);
    return cdn_v1_base_;
  }
  Router router_;
};

// A positive decimal id from a path segment.
std::optional<int64_t> ParseId(std::string_view text);

}  // namespace orv::devstack
