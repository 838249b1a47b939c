/*
 * Passes each call to the API client's Publisher and returns its result or error unchanged. The
 * class holds only a reference to the client, which must outlive it. The two calls that take a
 * version id turn it into a number first.
 */
#include "services/publisher/publisher_service.h"

#include "base/strings.h"

namespace orv {

Result<std::vector<api::AppAddon>> PublisherService::ListAppAddons(int64_t app_id) {
  return api_.Publisher.ListAppAddons(app_id);
}

Result<std::vector<api::Branch>> PublisherService::ListAppBranches(int64_t app_id) {
  return api_.Publisher.ListAppBranches(app_id);
}

Status PublisherService::CreateAppBranch(int64_t app_id, const api::CreateBranchProps& props) {
  return api_.Publisher.CreateAppBranch(app_id, props);
}

Status PublisherService::UpdateAppBranchPassword(int64_t app_id, const std::string& branch,
                                                 const std::string& password) {
  return api_.Publisher.UpdateAppBranchPassword(app_id, branch, password);
}

Status PublisherService::UpdateAppBranchVersion(int64_t app_id, const std::string& branch,
                                                const std::string& version_id) {
  // Only the number format is checked here; whether it names a version of this application is left
  // to the API.
  auto version = ParseInt64(version_id);
  if (!version) return Fail(version.error());
  return api_.Publisher.UpdateAppBranchVersion(app_id, branch, *version);
}

Result<std::vector<api::Version>> PublisherService::ListRecentAppVersions(int64_t app_id) {
  return api_.Publisher.ListRecentAppVersions(app_id);
}

Result<api::Version> PublisherService::GetAppVersion(int64_t app_id, const std::string& version_id) {
  // Converted as in UpdateAppBranchVersion, so both calls report bad text with the same ParseInt64
  // error.
  auto version = ParseInt64(version_id);
  if (!version) return Fail(version.error());
  return api_.Publisher.GetAppVersion(app_id, *version);
}

}  // namespace orv
