// The publisher tools behind the publisher pages: branches, their passwords
// and versions, recent versions and add-ons of an application. Each call
// goes to the account API as it is; version ids arrive as text because the
// records carry them as id strings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "api/api_client.h"

namespace orv {

class PublisherService {
 public:
  explicit PublisherService(api::ApiClient& api) : api_(api) {}

  Result<std::vector<api::AppAddon>> ListAppAddons(int64_t app_id);
  Result<std::vector<api::Branch>> ListAppBranches(int64_t app_id);
  Status CreateAppBranch(int64_t app_id, const api::CreateBranchProps& props);
  Status UpdateAppBranchPassword(int64_t app_id, const std::string& branch, const std::string& password);
  // A version text that is no decimal number fails before anything is sent.
  Status UpdateAppBranchVersion(int64_t app_id, const std::string& branch, const std::string& version_id);
  Result<std::vector<api::Version>> ListRecentAppVersions(int64_t app_id);
  Result<api::Version> GetAppVersion(int64_t app_id, const std::string& version_id);

 private:
  api::ApiClient& api_;
};

}  // namespace orv
