/*
 * Signs a user in, keeps the resulting tokens and sends JSON requests with them. Sign-in and
 * renewal both go through exchangeTokens, which alone installs a new auth_, and everything sent
 * goes out through SendJSONRequest. DoRequest holds mu_ shared while it sends, so requests can run
 * side by side, whereas sign-in, sign-out and renewal need it exclusively and wait for them. The
 * renewal callback runs under renewed_mu_ instead.
 */
#include "api/client.h"

#include <mutex>
#include <utility>

#include "api/bodies.h"
#include "base/settings.h"
#include "net/url.h"

namespace orv::api {

namespace {

net::HttpClient& DefaultHttpClient() {
  static net::HttpClient client(net::ApiTransport());
  return client;
}

// The map's keys are case-sensitive, so both sides are compared in canonical form: a caller's
// "authorization" counts as "Authorization".
bool HasHeader(const HeaderMap& headers, std::string_view name) {
  const std::string key = net::CanonicalHeaderKey(name);
  for (const auto& [k, v] : headers) {
    if (net::CanonicalHeaderKey(k) == key) return true;
  }
  return false;
}

// Sets a header, dropping any spelling of the same name first.
void PutHeader(HeaderMap& headers, std::string_view name, std::string value) {
  const std::string key = net::CanonicalHeaderKey(name);
  std::erase_if(headers, [&](const auto& h) { return net::CanonicalHeaderKey(h.first) == key; });
  // emplace keeps an existing entry, so without the erase above a resend would go out with the old
  // bearer token.
  headers.emplace(key, std::move(value));
}

bool IsSuccess(int status) { return status >= 200 && status <= 299; }

// Prefers the server's own error text; a body that does not decode, or has an empty error, is
// quoted whole instead.
Error extractResponseError(const Response& response) {
  ErrorResponse decoded;
  if (auto s = DecodeJson(response.Body, decoded); !s) {
    return Errorf("failed to unmarshal error response: {} (body: {})", s.error(), response.Body);
  }
  if (!decoded.Error.empty()) return Error::New(decoded.Error);
  return Errorf("unknown API error (status {}) (body: {})", response.StatusCode, response.Body);
}

}  // namespace

std::string PathSegment(std::string_view value) {
  if (value == "." || value == "..") {
    std::string out;
    // One escape per dot, so ".." becomes "%2E%2E".
    for (size_t i = 0; i < value.size(); ++i) out += "%2E";
    return out;
  }
  return net::PathEscape(value);
}

// A status without its own case, such as 500, keeps the general ErrNon200Response.
Error handleApiErrorResponse(const Response& response) {
  const Error* kind = &ErrNon200Response;
  switch (response.StatusCode) {
    case 400:
      kind = &ErrInput;
      break;
    case 401:
      kind = &ErrUnauthorized;
      break;
    case 403:
      kind = &ErrForbidden;
      break;
    case 404:
      kind = &ErrNotFound;
      break;
    default:
      break;
  }
  return Error::Join(*kind, extractResponseError(response));
}

Reply SendJSONRequest(net::HttpClient* http, std::string_view method, std::string_view url, const HeaderMap& headers,
                      const JsonBody& body) {
  net::Request request;
  request.method = std::string(method);
  request.url = std::string(url);
  if (body.has_value()) {
    if (!body.encoded()) return Reply{.error = Error::Join(ErrJSONDataParsing, body.encoded().error())};
    request.body = *body.encoded();
    net::SetHeader(request.headers, "Content-Type", "application/json");
  }
  for (const auto& [k, v] : headers) net::SetHeader(request.headers, k, v);
  if (http == nullptr) http = &DefaultHttpClient();

  Response response;
  // Tells a request that got no answer from one whose answer broke off.
  bool got_head = false;
  const net::HttpClient::HeadFn on_head = [&](int status, const net::Headers& h) -> Status {
    got_head = true;
    response.StatusCode = status;
    response.Headers = h;
    return {};
  };
  const net::HttpClient::BodyFn on_body = [&](std::string_view piece) -> Status {
    response.Body.append(piece);
    return {};
  };
  if (auto s = http->Stream(request, on_head, on_body); !s) {
    // Once the status line is in, what failed is reading the answer.
    return Reply{.error = Error::Join(got_head ? ErrResponseFailed : ErrRequestFailed, s.error())};
  }
  return Reply{.response = std::move(response)};
}

// A base path "/api/" is stored as "/api", while a lone "/" has size 1 and stays.
Result<std::unique_ptr<Client>> NewClient(std::string_view base_address) {
  std::string base(base_address.empty() ? std::string_view(GetSettings().api_base) : base_address);
  auto url = net::ParseUrl(base);
  if (!url) return Fail(Errorf("invalid base address: {}", url.error()));
  // A trailing "/" on the base must not matter; joining cleans the path, so
  // the stored text only loses the one "/".
  if (url->path.size() > 1 && url->path.ends_with('/')) url->path.pop_back();
  return std::make_unique<Client>(url->String());
}

Client::Client(std::string base_url) : http_client_(net::ApiTransport()), base_url_(std::move(base_url)) {}

Result<std::string> Client::getEndpointURL(std::string_view path) const { return net::JoinUrlPath(base_url_, path); }

// Returns a copy made under the lock, so a later renewal or sign-out does not change what the
// caller holds.
Result<Authorization> Client::GetAuth() const {
  ReaderLock lock(mu_);
  if (!auth_) return Fail(ErrNotAuthenticated);
  return *auth_;
}

bool Client::IsAuthenticated() const { return GetAuth().has_value(); }

Status Client::Logout() {
  WriterLock lock(mu_);
  if (!auth_) return Fail(ErrNotAuthenticated);
  auth_.reset();
  return {};
}

// Needs mu_ held exclusively for the whole exchange. auth_ is set only after a 2xx answer has
// decoded; every earlier return leaves it as it was, which is empty for all callers here.
Reply Client::exchangeTokens(std::string_view path, const JsonBody& body, const HeaderMap& headers) {
  auto url = getEndpointURL(path);
  if (!url) return Reply{.error = Error::Join(ErrRequestFailed, url.error())};
  Reply reply = SendJSONRequest(&http_client_, "POST", *url, headers, body);
  if (!reply.response) return reply;
  if (!IsSuccess(reply.response->StatusCode)) {
    reply.error = handleApiErrorResponse(*reply.response);
    return reply;
  }
  Authorization decoded;
  if (auto s = DecodeJson(reply.response->Body, decoded); !s) {
    reply.error = Errorf("failed to unmarshal refresh response: {}", s.error());
    return reply;
  }
  auth_ = std::move(decoded);
  return reply;
}

// The lock spans the check and the exchange, so of two simultaneous sign-ins the second sees the
// first one's result.
Status Client::Login(std::string_view email, std::string_view password, bool remember_login) {
  WriterLock lock(mu_);
  if (auth_) return Fail(ErrAuthenticated);
  const LoginBody body{std::string(email), std::string(password), remember_login};
  return exchangeTokens("/v1/auth/login", JsonBody(body), {}).status();
}

Status Client::LoginWithRefreshToken(std::string_view refresh_token) {
  WriterLock lock(mu_);
  if (auth_) return Fail(ErrAuthenticated);
  // The request has no body; the refresh token travels as the bearer token.
  return exchangeTokens("/v1/auth/token", {}, {{"Authorization", "Bearer " + std::string(refresh_token)}}).status();
}

Reply Client::RenewAccessToken() {
  std::string renewed;
  uint64_t renewal = 0;
  Reply reply;
  {
    WriterLock lock(mu_);
    if (!auth_ || auth_->RefreshToken.empty()) {
      return Reply{.error = Error::New("no refresh token in the authentication")};
    }
    // Taken out before the reset destroys it. With auth_ empty from here on, a failed exchange
    // leaves the client signed out.
    const std::string refresh_token = std::move(auth_->RefreshToken);
    auth_.reset();
    reply = exchangeTokens("/v1/auth/token", {}, {{"Authorization", "Bearer " + refresh_token}});
    if (!reply.ok() || !auth_ || !on_renewed_) return reply;
    renewed = auth_->RefreshToken;
    // Numbered under the same lock that installed the token, so a higher number means a newer
    // token.
    renewal = ++renewals_;
  }
  // The owner saves the token in the keyring, which can be slow or ask the
  // user; every other call goes on meanwhile.
  MutexLock handing(renewed_mu_);
  // If renewal 2 gets renewed_mu_ before renewal 1, handed_over_ is already 2 and renewal 1 stops
  // here, leaving the newer token saved.
  if (renewal <= handed_over_) return reply;  // a later renewal was saved already
  handed_over_ = renewal;
  std::function<void(const std::string&)> on_renewed;
  {
    ReaderLock lock(mu_);
    // Read afresh, so a callback replaced meanwhile is not called, and copied, so mu_ is free
    // while it runs. The callback must not renew or set a callback itself, because renewed_mu_ is
    // still held.
    on_renewed = on_renewed_;
  }
  if (on_renewed) on_renewed(renewed);
  return reply;
}

void Client::SetOnRefreshTokenRenewed(std::function<void(const std::string&)> callback) {
  // Taking this first waits out a running callback, and keeps the lock order of RenewAccessToken.
  MutexLock handing(renewed_mu_);
  WriterLock lock(mu_);
  on_renewed_ = std::move(callback);
}

Reply Client::DoRequest(std::string_view method, std::string_view path, const JsonBody& body, const HeaderMap& headers,
                        const JsonTarget& result) {
  auto url = getEndpointURL(path);
  if (!url) return Reply{.error = Error::Join(ErrRequestFailed, url.error())};

  // Held until the answer is judged, so the refresh token checked after a 401 belongs to the
  // access token that was sent.
  ReaderLock lock(mu_);
  HeaderMap sent = headers;
  bool signed_by_client = false;
  if (auth_ && !HasHeader(sent, "Authorization")) {
    PutHeader(sent, "Authorization", "Bearer " + auth_->AccessToken);
    signed_by_client = true;
  }
  Reply reply = SendJSONRequest(&http_client_, method, *url, sent, body);
  if (!reply.response) return reply;

  if (reply.response->StatusCode == 401 && signed_by_client && auth_ && !auth_->RefreshToken.empty()) {
    // Renewal takes mu_ exclusively and would deadlock against this thread's own shared lock.
    lock.Unlock();
    Reply renewal = RenewAccessToken();
    // The caller gets the original 401 answer together with the reason the renewal failed.
    if (!renewal.ok()) return Reply{.response = std::move(reply.response), .error = renewal.error};
    lock.Lock();
    // Another thread's renewal may have failed between ours and this point;
    // there is then no token to resend with, and the caller is told so.
    if (!auth_) return Reply{.response = std::move(reply.response), .error = ErrNotAuthenticated};
    PutHeader(sent, "Authorization", "Bearer " + auth_->AccessToken);
    // A second 401 is not renewed again; it falls through to the error handling below.
    Reply resent = SendJSONRequest(&http_client_, method, *url, sent, body);
    if (!resent.response) return resent;
    reply = std::move(resent);
  }
  lock.Unlock();

  if (!IsSuccess(reply.response->StatusCode)) {
    reply.error = handleApiErrorResponse(*reply.response);
    return reply;
  }
  if (result.has_value()) {
    // A body that does not decode sets the error but keeps the response.
    if (auto s = result.Decode(reply.response->Body); !s) reply.error = s.error();
  }
  return reply;
}

}  // namespace orv::api
