// Endpoints of publisher accounts: add-ons, branches, versions and servers of
// an application. The API decides who may call them; nothing is checked here.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "api/client.h"
#include "api/records.h"

namespace orv::api {

// The answer of a server registration.
struct CreatedServer {
  std::string ServerID;
  std::string ServerToken;
};
constexpr auto Describe(std::type_identity<CreatedServer>) {
  return record("CreatedServer", field("serverId", &CreatedServer::ServerID),
                field("serverToken", &CreatedServer::ServerToken));
}

class PublisherClient {
 public:
  explicit PublisherClient(Client& client) : client_(client) {}

  Result<std::vector<AppAddon>> ListAppAddons(int64_t app_id);
  Result<std::vector<Branch>> ListAppBranches(int64_t app_id);
  Status CreateAppBranch(int64_t app_id, const CreateBranchProps& props);
  Status UpdateAppBranchPassword(int64_t app_id, std::string_view branch, std::string_view password);
  Status UpdateAppBranchVersion(int64_t app_id, std::string_view branch, int64_t version_id);
  Status UpdateAppBranchAppAddons(int64_t app_id, std::string_view branch, const JSONInt64Slice& addon_ids);
  Result<std::vector<Version>> ListRecentAppVersions(int64_t app_id);
  Result<Version> GetAppVersion(int64_t app_id, int64_t version_id);
  Result<std::vector<Server>> ListAllServers(int64_t app_id);
  Result<CreatedServer> CreateServer(int64_t app_id, std::string_view label, ServerRegion region,
                                     const std::map<std::string, RawJson>& config);

 private:
  Client& client_;
};

}  // namespace orv::api
