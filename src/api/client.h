// The core of the account API client: one Client holds the signed-in user's
// tokens, builds endpoint addresses from one base address, sends JSON
// requests with the bearer token, renews the access token once on a 401 and
// turns error answers into errors with fixed texts.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "api/errors.h"
#include "api/records.h"
#include "base/json.h"
#include "base/sync.h"
#include "net/http.h"

namespace orv::api {

// What a sent request yields; the body is already read whole.
struct Response {
  int StatusCode = 0;
  net::Headers Headers;
  std::string Body;
};

// The outcome of one exchange: the response when one arrived and the error
// when something failed. Both are set for an error answer, so a caller can
// still look at what the server said.
struct Reply {
  std::optional<Response> response;
  std::optional<Error> error;

  [[nodiscard]] bool ok() const { return !error.has_value(); }
  [[nodiscard]] Status status() const {
    if (error) return Fail(*error);
    return {};
  }
};

// Extra request headers by name; the Client never changes the caller's map.
using HeaderMap = std::map<std::string, std::string>;

// A request's JSON body, or none. The value is encoded when the body is made;
// an encoding failure is reported when the request is sent, before anything
// goes out.
class JsonBody {
 public:
  JsonBody() = default;
  template <class T>
  requires(!std::is_same_v<std::remove_cvref_t<T>, JsonBody>) explicit JsonBody(const T& value)
      : encoded_(EncodeJson(value)) {}

  [[nodiscard]] bool has_value() const { return encoded_.has_value(); }
  [[nodiscard]] const Result<std::string>& encoded() const { return *encoded_; }

 private:
  std::optional<Result<std::string>> encoded_;
};

// Where a successful JSON answer is decoded to, or nowhere (the body is then
// not looked at). The target must outlive the request.
class JsonTarget {
 public:
  JsonTarget() = default;
  template <class T>
  requires(!std::is_same_v<std::remove_cvref_t<T>, JsonTarget>) explicit JsonTarget(T& out)
      : decode_([&out](std::string_view text) { return DecodeJson(text, out); }) {}

  [[nodiscard]] bool has_value() const { return static_cast<bool>(decode_); }
  [[nodiscard]] Status Decode(std::string_view text) const { return decode_(text); }

 private:
  std::function<Status(std::string_view)> decode_;
};

class Client {
 public:
  // A signed-out client for an already checked base address; NewClient is
  // the way in.
  explicit Client(std::string base_url);
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Signs in with credentials. Fails with ErrAuthenticated while signed in.
  Status Login(std::string_view email, std::string_view password, bool remember_login) EXCLUDES(mu_);
  // Signs in with a saved refresh token. Fails with ErrAuthenticated while signed in.
  Status LoginWithRefreshToken(std::string_view refresh_token) EXCLUDES(mu_);
  // Trades the refresh token for a new authorization. The client is signed
  // out from the moment the exchange starts unless it succeeds.
  Reply RenewAccessToken() EXCLUDES(mu_, renewed_mu_);
  // Called after every successful renewal with the new refresh token (which
  // may be empty), outside the client's lock, one call at a time and never
  // with a token older than one already handed over. A server that rotates
  // refresh tokens makes the one saved at sign-in useless after the first
  // renewal; this lets the owner of the saved sign-in keep it current. Once
  // this returns, an earlier callback is neither running nor called again.
  void SetOnRefreshTokenRenewed(std::function<void(const std::string& refresh_token)> callback)
      EXCLUDES(mu_, renewed_mu_);
  // Forgets the authorization locally; nothing is sent.
  Status Logout() EXCLUDES(mu_);
  [[nodiscard]] Result<Authorization> GetAuth() const EXCLUDES(mu_);
  [[nodiscard]] bool IsAuthenticated() const;

  // Sends one request to an endpoint path, signed with the access token
  // unless the caller supplies its own Authorization header. A 401 on a
  // request the client signed itself renews the token once and resends once.
  // An answer outside 2xx is an error (with the response); a 2xx answer is
  // decoded into `result` when one is given.
  Reply DoRequest(std::string_view method, std::string_view path, const JsonBody& body = {},
                  const HeaderMap& headers = {}, const JsonTarget& result = {}) EXCLUDES(mu_);

  // The base address with `path` appended beneath its path.
  [[nodiscard]] Result<std::string> getEndpointURL(std::string_view path) const;

 private:
  // Sends one of the two token requests and installs the answer.
  Reply exchangeTokens(std::string_view path, const JsonBody& body, const HeaderMap& headers) REQUIRES(mu_);

  net::HttpClient http_client_;
  const std::string base_url_;
  // Serialises the renewal callbacks; taken before mu_, never inside it.
  Mutex renewed_mu_ ACQUIRED_BEFORE(mu_);
  mutable SharedMutex mu_;
  std::optional<Authorization> auth_ GUARDED_BY(mu_);  // replaced whole, never edited in place
  std::function<void(const std::string&)> on_renewed_ GUARDED_BY(mu_);
  uint64_t renewals_ GUARDED_BY(mu_) = 0;
  uint64_t handed_over_ GUARDED_BY(renewed_mu_) = 0;  // the last renewal the callback saw
};

// A signed-out Client for `base_address`; the empty text means the
// installation's account API base address.
Result<std::unique_ptr<Client>> NewClient(std::string_view base_address);

// Sends one request without any token logic. `http` may be null for a shared
// client with the API transport settings. Any status counts as a response.
Reply SendJSONRequest(net::HttpClient* http, std::string_view method, std::string_view url, const HeaderMap& headers,
                      const JsonBody& body);

// The error of an answer outside 2xx: its kind by status, joined with the
// detail the body gives.
Error handleApiErrorResponse(const Response& response);

// `value` percent-encoded as one path segment: a "/" inside it is escaped, and
// a value that is exactly "." or ".." is escaped too, so that joining the path
// cannot resolve it away.
std::string PathSegment(std::string_view value);

}  // namespace orv::api
