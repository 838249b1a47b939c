// The small HTTP layer the devstack's servers share: a router that matches
// decoded path segments (so "%2F" stays inside its segment), JSON answers with
// {"error": "..."} bodies, and a loopback listener with an owned thread.
#pragma once

#include <httplib.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "http_error.h"
#include "net/loopback_server.h"

namespace orv::devstack {

struct Call {
  const httplib::Request& req;
  httplib::Response& res;
  std::vector<std::string> params;  // decoded path parameters, in pattern order
};

void ReplyError(httplib::Response& res, int status, std::string_view message);
inline void ReplyError(httplib::Response& res, const HttpError& e) { ReplyError(res, e.status, e.message); }
void ReplyNoContent(httplib::Response& res);

template <class T>
void ReplyJson(httplib::Response& res, int status, const T& value) {
  auto text = EncodeJson(value);
  if (!text) {
    ReplyError(res, 500, "failed to encode the answer: " + text.error().Message());
    return;
  }
  res.status = status;
  res.set_content(*text, "application/json");
}

// Checks the content type and decodes the body; an empty body is refused.
std::optional<HttpError> CheckJsonBody(const httplib::Request& req);
template <class T>
std::optional<HttpError> ReadJsonBody(const httplib::Request& req, T& out) {
  if (auto e = CheckJsonBody(req)) return e;
  if (auto s = DecodeJson(req.body, out); !s) return HttpError{400, "invalid request body: " + s.error().Message()};
  return std::nullopt;
}

// The credentials of an "Authorization: <scheme> <credentials>" header (the
// scheme compared without regard to case); empty when absent or another scheme.
std::string AuthorizationCredentials(const httplib::Request& req, std::string_view scheme);

// Sends `length` bytes of the open file from `offset`; false when they cannot
// be read (the file shrank) or the peer has gone.
bool SendFileRange(int fd, size_t offset, size_t length, httplib::DataSink& sink);

class Router {
 public:
  using Handler = std::function<void(Call&)>;
  // Pattern segments in braces are parameters: "/v1/user/{user}/emails".
  void Handle(std::string method, std::string_view pattern, Handler handler);
  // Registers catch-all handlers that dispatch through this router.
  void Install(httplib::Server& server) const;
  void Dispatch(const httplib::Request& req, httplib::Response& res) const;

 private:
  struct Route {
    std::string method;
    std::vector<std::string> segments;  // "" for a parameter
    std::vector<bool> is_param;
    Handler handler;
  };
  std::vector<Route> routes_;
};

// The devstack's servers are the project's loopback servers.
using Listener = net::LoopbackServer;

}  // namespace orv::devstack
