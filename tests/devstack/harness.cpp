/*
 * Starts a devstack for a test and talks to it over HTTP. Every request goes through Call, which
 * turns the response into an Answer; SignIn and Lease build on it, and Lease needs the
 * authorization that SignIn returns.
 */
#include "harness.h"

#include "api/records.h"
#include "devstack/wire.h"

namespace orv::devstack {

// The decode result is dropped, so a body that is not JSON does not fail the test.
std::string Answer::Error() const {
  api::ErrorResponse e;
  (void)DecodeJson(body, e);
  return e.Error;
}

Harness::Harness(bool seed_content, Options extra) {
  Options o = std::move(extra);
  // These three settings replace whatever the caller put in extra.
  o.clock = &clock_;
  o.seed_content = seed_content;
  o.content_cache_dir = ORV_DEVSTACK_TEST_CACHE;
  auto started = Devstack::Start(o);
  if (!started) {
    ADD_FAILURE() << started.error().Message();
    // A constructor cannot return the failure, and every later call would go through a null
    // devstack_.
    std::abort();
  }
  devstack_ = std::move(*started);
}

Answer Harness::Call(const std::string& method, const std::string& path, std::optional<std::string> body,
                     const std::string& authorization, const std::string& base) {
  net::Request r;
  r.method = method;
  r.url = (base.empty() ? devstack_->ApiBase() : base) + path;
  if (body) {
    r.body = *body;
    r.headers.emplace_back("Content-Type", "application/json");
  }
  if (!authorization.empty()) r.headers.emplace_back("Authorization", authorization);
  auto res = http_.Do(r);
  // Only a request without a response fails here, giving status 0. HTTP error statuses go back to
  // the test to check.
  EXPECT_TRUE(res) << method << " " << path << ": " << (res ? "" : res.error().Message());
  if (!res) return {};
  return Answer{res->status, res->body};
}

api::Authorization Harness::SignIn(const Account& account) {
  LoginBody b{account.email, account.password, true};
  Answer a = Call("POST", "/v1/auth/login", EncodeJson(b).value());
  EXPECT_EQ(a.status, 200) << a.body;
  return a.As<api::Authorization>();
}

std::string Harness::Lease(const api::Authorization& auth) {
  Answer a =
      Call("POST", "/v1/user/" + auth.ScopeID + "/apps/1/leases/token", std::nullopt, "Bearer " + auth.AccessToken);
  EXPECT_EQ(a.status, 200) << a.body;
  return a.As<TokenBody>().Token;
}

}  // namespace orv::devstack
