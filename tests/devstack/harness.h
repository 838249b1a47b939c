// A devstack on loopback with a fake clock, and a small JSON client for it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/json.h"
#include "devstack/devstack.h"
#include "net/http.h"
#include "test_util/fake_clock.h"

namespace orv::devstack {

struct Answer {
  int status = 0;
  std::string body;
  // The "error" member of the body, or empty.
  [[nodiscard]] std::string Error() const;
  template <class T>
  T As() const {
    auto v = DecodeJsonAs<T>(body);
    EXPECT_TRUE(v) << body;
    return v.value_or(T{});
  }
};

class Harness {
 public:
  explicit Harness(bool seed_content = false, Options extra = {});
  Devstack& D() { return *devstack_; }
  FakeClock& Clock() { return clock_; }

  // A request to the API base (or to `base` when given), with an optional
  // JSON body and Authorization header value.
  Answer Call(const std::string& method, const std::string& path, std::optional<std::string> body = std::nullopt,
              const std::string& authorization = {}, const std::string& base = {});
  // Signs in and returns the authorization.
  api::Authorization SignIn(const Account& account);
  // A lease token of app 1 for the signed-in user.
  std::string Lease(const api::Authorization& auth);

 private:
  FakeClock clock_;
  std::unique_ptr<Devstack> devstack_;
  net::HttpClient http_;
};

}  // namespace orv::devstack
