/*
 * Fetches a branch's manifest, package and download token over HTTP and turns each failure into an
 * error value. The public calls share one path: BranchCall builds the address, the bearer header
 * and the body record, ApiRequestJSONText judges the status, and jsonRequest does the exchange.
 * Manifest and package answers are then decoded twice, because the record travels as text inside
 * the outer answer. There is no retry at this level, and the first failing step ends the call.
 */
#include "installer/pubapi/client.h"

#include <fmt/format.h>

#include "base/settings.h"
#include "installer/pubapi/records.h"
#include "net/url.h"

namespace orv::pubapi {

namespace {
// What is read from a failure answer: the text under "error", which becomes the message of the
// ApiError.
struct ErrorBody {
  std::string Error;
};
constexpr auto Describe(std::type_identity<ErrorBody>) {
  return record("ErrorBody", field("error", &ErrorBody::Error));
}
}  // namespace

// Only the listed codes have a type of their own: 500 is a server error, but 503 comes out as
// unknown, as does 409. StatusCode in ApiError still tells those apart.
ApiErrorType ApiErrorTypeForStatus(int status) {
  switch (status) {
    case 400:
      return kApiErrorInput;
    case 401:
    case 403:
      return kApiErrorAuth;
    case 404:
      return kApiErrorNotFound;
    case 500:
      return kApiErrorServer;
    default:
      return kApiErrorUnknown;
  }
}

Client::Client(ClientOptions options) : options_(std::move(options)) {
  // The setting is read once, when the client is built, so a later change of it does not reach
  // this client.
  if (options_.base_address.empty()) options_.base_address = GetSettings().api_base;
}

// Takes at most one slash off each side before joining: base "host/" and path "/v1/apps" give
// "host/v1/apps". The views only narrow, so the stored options stay as they are.
std::string Client::getUrl(std::string_view path) const {
  std::string_view base = options_.base_address;
  if (base.ends_with('/')) base.remove_suffix(1);
  if (path.starts_with('/')) path.remove_prefix(1);
  return fmt::format("{}/{}", base, path);
}

Result<Client::RawResponse> Client::jsonRequest(const std::string& method, const std::string& url,
                                                const std::optional<Result<std::string>>& body_json,
                                                const std::map<std::string, std::string>& headers) const {
  net::Request req;
  req.method = method;
  req.url = url;
  req.stop = options_.stop;
  // Two layers: an empty optional means a request without a body, while a failed Result inside it
  // means encoding went wrong. The latter ends the call before anything is sent.
  if (body_json) {
    if (!*body_json) return Fail(Errorf("failed to marshal request data: {}", body_json->error()));
    req.body = **body_json;
  }
  // Parsed only to reject a malformed address with an error text of its own, apart from the
  // "request failed" of the transfer.
  if (!net::ParseUrl(url)) return Fail(Errorf("failed to create new request: {}", net::ParseUrl(url).error()));
  net::SetHeader(req.headers, "Content-Type", "application/json");
  for (const auto& [k, v] : headers) net::SetHeader(req.headers, k, v);
  // Every call gets a client of its own; nothing is shared between calls.
  net::HttpClient http(options_.transport);
  auto resp = http.Do(req);
  if (!resp) return Fail(Errorf("request failed: {}", resp.error()));
  // An answer of any status counts as success here; ApiRequestJSONText decides what the status
  // means.
  return RawResponse{std::move(resp->body), resp->status};
}

Result<std::string> Client::ApiRequestJSONText(const std::string& method, const std::string& path,
                                               const Result<std::string>& body_json,
                                               const std::map<std::string, std::string>& headers) const {
  auto r = jsonRequest(method, getUrl(path), body_json, headers);
  if (!r) return Fail(r.error());
  // Both ends count: 200 and 299 pass, 300 does not.
  if (r->status >= 200 && r->status <= 299) return std::move(r->body);
  // A status below 400, such as 304, keeps this unknown type and an empty message. A 404 whose
  // body names "no such branch" under "error" becomes type notfound with that message.
  ApiError e{kApiErrorUnknown, r->status, ""};
  if (r->status >= 400) {
    e.Type = ApiErrorTypeForStatus(r->status);
    ErrorBody body;
    // A body that does not decode leaves the message empty; type and status are kept all the same.
    if (DecodeJson(r->body, body)) e.Message = body.Error;
  }
  // Copied out first, because `e` is moved whole into the payload by the same call that takes the
  // text.
  std::string text = e.Message;
  return Fail(Error::WithPayload(std::move(text), std::move(e)));
}

// `what` is both the last path segment and the choice of body record; a value other than
// "manifest" or "package" gets the token body.
Result<std::string> Client::BranchCall(const std::string& what, const std::string& lease_token,
                                       const std::string& app_id, const std::string& branch,
                                       const std::string& password) const {
  // The id and the branch are escaped so that a slash in a branch name does not split it into two
  // segments. `what` goes in as it is, since the callers pass fixed words.
  const std::string path =
      fmt::format("/v1/apps/{}/branches/{}/{}", net::PathEscape(app_id), net::PathEscape(branch), what);
  const std::map<std::string, std::string> headers{{"Authorization", "Bearer " + lease_token}};
  // The three bodies share one shape; each call sends its own record.
  if (what == "manifest") return ApiRequestJSON("POST", path, GetBranchLatestVersionManifestBody{password}, headers);
  if (what == "package") return ApiRequestJSON("POST", path, GetBranchLatestVersionPackageBody{password}, headers);
  return ApiRequestJSON("POST", path, GetBranchLatestVersionPackageDownloadTokenBody{password}, headers);
}

Result<packer::Manifest> Client::GetBranchLatestVersionManifest(const std::string& lease_token,
                                                                const std::string& app_id, const std::string& branch,
                                                                const std::string& password) const {
  auto body = BranchCall("manifest", lease_token, app_id, branch, password);
  if (!body) return Fail(body.error());
  auto resp = DecodeJsonAs<GetBranchLatestVersionManifestResponse>(*body);
  if (!resp) return Fail(resp.error());
  // A failure to decode the inner text is returned as this call's own error.
  return DecodeJsonAs<packer::Manifest>(resp->ManifestFileContent);
}

// The result still holds the package key, so whoever stores it must take the key out first, as
// initManifests does.
Result<packer::Package> Client::GetBranchLatestVersionPackage(const std::string& lease_token, const std::string& app_id,
                                                              const std::string& branch,
                                                              const std::string& password) const {
  auto body = BranchCall("package", lease_token, app_id, branch, password);
  if (!body) return Fail(body.error());
  auto resp = DecodeJsonAs<GetBranchLatestVersionPackageResponse>(*body);
  if (!resp) return Fail(resp.error());
  return DecodeJsonAs<packer::Package>(resp->PackageFileContent);
}

Result<Client::DownloadToken> Client::GetBranchLatestVersionPackageDownloadToken(const std::string& lease_token,
                                                                                 const std::string& app_id,
                                                                                 const std::string& branch,
                                                                                 const std::string& password) const {
  auto body = BranchCall("download", lease_token, app_id, branch, password);
  if (!body) return Fail(body.error());
  auto resp = DecodeJsonAs<GetBranchLatestVersionPackageDownloadTokenResponse>(*body);
  if (!resp) return Fail(resp.error());
  // The token answer is a flat record, so one decode is enough. An empty BaseAddress is passed on,
  // not treated as an error.
  return DownloadToken{resp->BaseAddress, resp->Token};
}

}  // namespace orv::pubapi
