/*
 * Maps each publisher operation to one request under /v1/publisher/apps/{app_id} and gives back
 * the decoded records or the status. The plain listings share GetList; GetAppVersion and
 * CreateServer decode a single object and so make their own call. Changes to a branch address it
 * by name, and each one sends a small body with just the value to change. The class keeps no state
 * beyond the reference to the shared Client, which must outlive it.
 */
#include "api/publisher_client.h"

#include <fmt/format.h>

#include "api/bodies.h"

namespace orv::api {

namespace {

// GET of a list; the list starts empty so an empty array yields an empty list.
template <class T>
Result<std::vector<T>> GetList(Client& client, const std::string& path) {
  std::vector<T> out;
  // The error return drops the list, so a caller never sees one that was filled only in part.
  if (auto s = client.DoRequest("GET", path, {}, {}, JsonTarget(out)).status(); !s) return Fail(s.error());
  return out;
}

}  // namespace

Result<std::vector<AppAddon>> PublisherClient::ListAppAddons(int64_t app_id) {
  return GetList<AppAddon>(client_, fmt::format("/v1/publisher/apps/{}/addons", app_id));
}

Result<std::vector<Branch>> PublisherClient::ListAppBranches(int64_t app_id) {
  return GetList<Branch>(client_, fmt::format("/v1/publisher/apps/{}/branches", app_id));
}

// Returns the status alone; a caller that wants the new branch as a record has to list the
// branches again.
Status PublisherClient::CreateAppBranch(int64_t app_id, const CreateBranchProps& props) {
  return client_.DoRequest("PUT", fmt::format("/v1/publisher/apps/{}/branches", app_id), JsonBody(props)).status();
}

// The branch name is free text, so it passes through PathSegment before it joins the path; the
// application id is a number and is formatted as it is. The view is copied into PasswordBody,
// which owns its text.
Status PublisherClient::UpdateAppBranchPassword(int64_t app_id, std::string_view branch, std::string_view password) {
  return client_
      .DoRequest("PATCH", fmt::format("/v1/publisher/apps/{}/branches/{}/password", app_id, PathSegment(branch)),
                 JsonBody(PasswordBody{std::string(password)}))
      .status();
}

// Changes only which version the branch points to; the password and the add-ons have calls of
// their own.
Status PublisherClient::UpdateAppBranchVersion(int64_t app_id, std::string_view branch, int64_t version_id) {
  return client_
      .DoRequest("PATCH", fmt::format("/v1/publisher/apps/{}/branches/{}/version", app_id, PathSegment(branch)),
                 JsonBody(VersionBody{version_id}))
      .status();
}

Status PublisherClient::UpdateAppBranchAppAddons(int64_t app_id, std::string_view branch,
                                                 const JSONInt64Slice& addon_ids) {
  // The ids travel as decimal strings through the codec of JSONInt64Slice, so 7 and 12 are written
  // as ["7","12"].
  return client_
      .DoRequest("PATCH", fmt::format("/v1/publisher/apps/{}/branches/{}/app-addons", app_id, PathSegment(branch)),
                 JsonBody(AddonsBody{addon_ids}))
      .status();
}

Result<std::vector<Version>> PublisherClient::ListRecentAppVersions(int64_t app_id) {
  return GetList<Version>(client_, fmt::format("/v1/publisher/apps/{}/versions", app_id));
}

Result<Version> PublisherClient::GetAppVersion(int64_t app_id, int64_t version_id) {
  Version out;
  if (auto s = client_
                   .DoRequest("GET", fmt::format("/v1/publisher/apps/{}/versions/{}", app_id, version_id), {}, {},
                              JsonTarget(out))
                   .status();
      !s) {
    return Fail(s.error());
  }
  return out;
}

Result<std::vector<Server>> PublisherClient::ListAllServers(int64_t app_id) {
  return GetList<Server>(client_, fmt::format("/v1/publisher/apps/{}/servers", app_id));
}

// PUT with both a body and a decoded answer: the id and token of the new server come back together
// in CreatedServer. The region is passed on unchecked, as its type admits values outside the named
// constants.
Result<CreatedServer> PublisherClient::CreateServer(int64_t app_id, std::string_view label, ServerRegion region,
                                                    const std::map<std::string, RawJson>& config) {
  // The record holds its own copies of the label and the config, so the body does not depend on
  // the caller's view.
  const CreateServerProps props{std::string(label), region, config};
  CreatedServer out;
  if (auto s = client_
                   .DoRequest("PUT", fmt::format("/v1/publisher/apps/{}/servers", app_id), JsonBody(props), {},
                              JsonTarget(out))
                   .status();
      !s) {
    return Fail(s.error());
  }
  return out;
}

}  // namespace orv::api
