// A small account API on loopback for the user service's unit tests: one
// player (id 42) with rotating tokens, and switches to make single endpoints
// fail.
#pragma once

#include <fmt/format.h>

#include <map>
#include <mutex>
#include <set>
#include <string>

#include "api/scripted_server.h"

namespace orv::testing {

// Answers the user service's HTTP calls from a little state in memory. Handle first looks for a
// scripted failure, then serves sign-in and token renewal, and lets the remaining paths through
// only with an access token it has issued. Sign-in and renewal both hand out a new pair through
// TokensLocked, and a refresh token works once. Tests change the state through the public methods
// while the server runs, so both sides take mu_.
class FakeAccountApi {
 public:
  static constexpr const char* kEmail = "ada@example.com";
  static constexpr const char* kPassword = "correct horse";

  FakeAccountApi() : srv_([this](const httplib::Request& req, httplib::Response& res) { Handle(req, res); }) {}

  [[nodiscard]] std::string Url() const { return srv_.Url(); }
  ScriptedServer& server() { return srv_; }

  // Makes a refresh token valid, as if an earlier run had saved it.
  std::string IssueRefreshToken() {
    std::lock_guard lock(mu_);
    return NewRefreshLocked();
  }
  // The refresh token handed out last.
  std::string LastRefreshToken() {
    std::lock_guard lock(mu_);
    return last_refresh_;
  }
  // The text is sent as the whole response body, so it has to be a complete JSON array.
  void SetPublishers(std::string json) {
    std::lock_guard lock(mu_);
    publishers_ = std::move(json);
  }
  // Answers this path with the status (and an error body) from now on.
  void Fail(const std::string& path, int status) {
    std::lock_guard lock(mu_);
    // Matched by path alone and before the token checks: failing "/v1/user/42" breaks GET and
    // PATCH alike.
    failing_[path] = status;
  }
  void Heal(const std::string& path) {
    std::lock_guard lock(mu_);
    failing_.erase(path);
  }
  std::string DisplayName() {
    std::lock_guard lock(mu_);
    return display_name_;
  }

 private:
  // The caller must already hold mu_, which is not recursive. Access and refresh tokens share one
  // counter: after IssueRefreshToken gives "refresh-1", a renewal gives "access-2" and
  // "refresh-3".
  std::string NewRefreshLocked() {
    last_refresh_ = fmt::format("refresh-{}", ++issued_);
    refresh_.insert(last_refresh_);
    return last_refresh_;
  }
  std::string TokensLocked() {
    const std::string access = fmt::format("access-{}", ++issued_);
    // Older access tokens stay valid; only refresh tokens are used up.
    access_.insert(access);
    const std::string refresh = NewRefreshLocked();
    return fmt::format(R"({{"scope":"user","scopeId":"42","accessToken":"{}","refreshToken":"{}"}})", access, refresh);
  }

  void Handle(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu_);
    if (auto it = failing_.find(req.path); it != failing_.end()) {
      return Json(res, it->second, R"({"error":"scripted failure"})");
    }
    const std::string auth = req.get_header_value("Authorization");
    const std::string bearer = auth.starts_with("Bearer ") ? auth.substr(7) : "";
    if (req.path == "/v1/auth/login") {
      // The body must match to the letter, so a sign-in without rememberLogin is refused as well.
      const bool ok =
          req.body == fmt::format(R"({{"email":"{}","password":"{}","rememberLogin":true}})", kEmail, kPassword);
      if (!ok) return Json(res, 401, R"({"error":"wrong e-mail or password"})");
      return Json(res, 200, TokensLocked());
    }
    if (req.path == "/v1/auth/token") {
      // Checks and uses up the token in one step; presenting it again gets 401.
      if (refresh_.erase(bearer) == 0) return Json(res, 401, R"({"error":"refresh token not valid"})");
      return Json(res, 200, TokensLocked());
    }
    // An unknown path without a valid token therefore gets 401, not 404.
    if (access_.count(bearer) == 0) return Json(res, 401, R"({"error":"access token not valid"})");
    if (req.path == "/v1/user/42" && req.method == "GET") {
      return Json(
          res, 200,
          fmt::format(R"({{"id":"42","displayName":"{}","primaryEmail":"{}","createdDate":"2024-01-02T03:04:05Z"}})",
                      display_name_, kEmail));
    }
    if (req.path == "/v1/user/42" && req.method == "PATCH") {
      const auto at = req.body.find(R"("displayName":")");
      if (at != std::string::npos) {
        // Fifteen is the length of "displayName":" with its quotes. In {"displayName":"Bob"} at is
        // 1, from is 16 and the closing quote is at 19, which leaves "Bob".
        const size_t from = at + 15;
        display_name_ = req.body.substr(from, req.body.find('"', from) - from);
      }
      return Json(res, 200, "{}");
    }
    if (req.path == "/v1/user/42/emails") {
      return Json(res, 200, fmt::format(R"([{{"email":"{}","userId":"42","isValidated":true}}])", kEmail));
    }
    if (req.path == "/v1/user/42/publishers") return Json(res, 200, publishers_);
    Json(res, 404, R"({"error":"no such endpoint"})");
  }

  std::mutex mu_;
  int issued_ = 0;
  std::set<std::string> access_, refresh_;
  std::string last_refresh_;
  std::string publishers_ = "[]";
  std::string display_name_ = "Ada";
  std::map<std::string, int> failing_;
  ScriptedServer srv_;  // last: stops before the state it reads goes away
};

}  // namespace orv::testing
