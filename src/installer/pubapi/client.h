// The installer's own client for the three branch calls of the publishing
// API. It keeps no sign-in state: every call carries the app lease token as
// its bearer token and the branch password in its body.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include "base/error.h"
#include "base/json.h"
#include "net/http.h"
#include "packer/manifest.h"

namespace orv::pubapi {

using ApiErrorType = std::string;
inline const ApiErrorType kApiErrorInput = "input";
inline const ApiErrorType kApiErrorAuth = "auth";
inline const ApiErrorType kApiErrorNotFound = "notfound";
inline const ApiErrorType kApiErrorServer = "server";
inline const ApiErrorType kApiErrorUnknown = "unknown";

// The payload of an HTTP failure; the error's text is `Message` alone.
struct ApiError {
  ApiErrorType Type;
  int64_t StatusCode = 0;
  std::string Message;
};

// Where the publishing API lives and how calls are made; the defaults are the
// installation's settings and the fixed transport of every call.
struct ClientOptions {
  std::string base_address;  // empty: the account API base address setting
  net::Transport transport = net::ApiTransport();
  // Cancels a call under way (an install run being stopped).
  std::stop_token stop;
};

class Client {
 public:
  explicit Client(ClientOptions options = {});

  // Base and path joined with exactly one "/" between them.
  [[nodiscard]] std::string getUrl(std::string_view path) const;

  struct RawResponse {
    std::string body;
    int status = 0;
  };
  // One request with a fresh HTTP client. `body_json` is the encoded body, or
  // nothing for a request without one.
  Result<RawResponse> jsonRequest(const std::string& method, const std::string& url,
                                  const std::optional<Result<std::string>>& body_json,
                                  const std::map<std::string, std::string>& headers) const;

  template <class Body>
  Result<std::string> ApiRequestJSON(const std::string& method, const std::string& path, const Body& body,
                                     const std::map<std::string, std::string>& headers) const {
    return ApiRequestJSONText(method, path, EncodeJson(body), headers);
  }

  Result<packer::Manifest> GetBranchLatestVersionManifest(const std::string& lease_token, const std::string& app_id,
                                                          const std::string& branch, const std::string& password) const;
  Result<packer::Package> GetBranchLatestVersionPackage(const std::string& lease_token, const std::string& app_id,
                                                        const std::string& branch, const std::string& password) const;
  struct DownloadToken {
    std::string BaseAddress;  // may be empty
    std::string Token;
  };
  Result<DownloadToken> GetBranchLatestVersionPackageDownloadToken(const std::string& lease_token,
                                                                   const std::string& app_id, const std::string& branch,
                                                                   const std::string& password) const;

 private:
  Result<std::string> ApiRequestJSONText(const std::string& method, const std::string& path,
                                         const Result<std::string>& body_json,
                                         const std::map<std::string, std::string>& headers) const;
  Result<std::string> BranchCall(const std::string& what, const std::string& lease_token, const std::string& app_id,
                                 const std::string& branch, const std::string& password) const;

  ClientOptions options_;
};

// The status mapping of failed answers: 400 input, 401/403 auth, 404 notfound,
// 500 server, anything else unknown.
ApiErrorType ApiErrorTypeForStatus(int status);

}  // namespace orv::pubapi
