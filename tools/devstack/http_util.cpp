/*
 * Matches each request against a table of routes and runs the handler of the first one that fits.
 * Handle fills the table, Install hooks the router into a server, and Dispatch then serves what
 * those hooks catch. The table has no lock of its own, so routes must be registered before the
 * server begins to answer. The helpers above the router check bodies, read credentials and write
 * answers, and refusals share ReplyError so that they have one JSON shape.
 */
#include "http_util.h"

#include "api/records.h"
#include "base/fs.h"
#include "base/log.h"
#include "base/strings.h"
#include "net/url.h"

namespace orv::devstack {
void ReplyError(httplib::Response& res, int status, std::string_view message) {
  api::ErrorResponse body{std::string(message)};
  res.status = status;
  // A body that cannot be encoded is replaced by a fixed JSON text, while the caller's status
  // stays.
  res.set_content(EncodeJson(body).value_or(R"({"error":"internal error"})"), "application/json");
}

void ReplyNoContent(httplib::Response& res) {
  res.status = 204;
  res.body.clear();
}

std::optional<HttpError> CheckJsonBody(const httplib::Request& req) {
  std::string type = ToLower(req.get_header_value("Content-Type"));
  // Parameters are cut off first, so "application/json; charset=utf-8" passes. A missing header
  // reads as an empty string and ends in 415.
  if (auto semi = type.find(';'); semi != std::string::npos) type.resize(semi);
  if (TrimSpace(type) != "application/json") return HttpError{415, "content type must be application/json"};
  if (TrimSpace(req.body).empty()) return HttpError{400, "request body is required"};
  return std::nullopt;
}

std::string AuthorizationCredentials(const httplib::Request& req, std::string_view scheme) {
  const std::string header = req.get_header_value("Authorization");
  std::string_view value = TrimSpace(header);
  // Besides bounding the index, the size test refuses a bare "Bearer"; "Bearerabc" fails because
  // no space follows the scheme.
  if (value.size() <= scheme.size() || value[scheme.size()] != ' ') return {};
  if (ToLower(value.substr(0, scheme.size())) != ToLower(scheme)) return {};
  return std::string(TrimSpace(value.substr(scheme.size() + 1)));
}

bool SendFileRange(int fd, size_t offset, size_t length, httplib::DataSink& sink) {
  // The whole range sits in memory before anything is written, so callers should ask for moderate
  // lengths.
  std::vector<uint8_t> buf(length);
  if (!ReadAt(fd, buf, static_cast<int64_t>(offset), "")) return false;
  return sink.write(reinterpret_cast<const char*>(buf.data()), buf.size());
}

void Router::Handle(std::string method, std::string_view pattern, Handler handler) {
  Route r{std::move(method), {}, {}, std::move(handler)};
  // Patterns must start with a slash, which is dropped here: "/a/{b}" is stored as "a" and "",
  // with is_param false and true.
  for (const std::string& seg : Split(pattern.substr(1), "/")) {
    bool param = seg.size() >= 2 && seg.front() == '{' && seg.back() == '}';
    r.segments.push_back(param ? std::string() : seg);
    r.is_param.push_back(param);
  }
  routes_.push_back(std::move(r));
}

void Router::Install(httplib::Server& server) const {
  // The handlers keep a pointer to this router, so it must outlive the server and must not move.
  auto h = [this](const httplib::Request& req, httplib::Response& res) { Dispatch(req, res); };
  server.Get(".*", h);
  server.Post(".*", h);
  server.Put(".*", h);
  server.Patch(".*", h);
  server.Delete(".*", h);
}

void Router::Dispatch(const httplib::Request& req, httplib::Response& res) const {
  std::string_view target = req.target;
  if (auto q = target.find('?'); q != std::string_view::npos) target = target.substr(0, q);
  if (target.empty() || target.front() != '/') {
    ReplyError(res, 400, "malformed request path");
    return;
  }
  std::vector<std::string> segments;
  for (const std::string& raw : Split(target.substr(1), "/")) {
    auto seg = net::PathUnescape(raw);
    if (!seg) {
      ReplyError(res, 400, "malformed request path");
      return;
    }
    segments.push_back(std::move(*seg));
  }
  // httplib passes HEAD requests to its GET handlers, so they are matched against GET routes.
  const std::string method = req.method == "HEAD" ? "GET" : req.method;
  std::string allowed;
  for (const Route& r : routes_) {
    if (r.segments.size() != segments.size()) continue;
    bool match = true;
    for (size_t i = 0; i < segments.size() && match; ++i) {
      match = r.is_param[i] || r.segments[i] == segments[i];
    }
    if (!match) continue;
    // The path fits but the method does not: remember the method and search on, since a later
    // route may serve it. If none does, the answer is 405 with, for example, "Allow: GET, PUT".
    if (r.method != method) {
      if (!allowed.empty()) allowed += ", ";
      allowed += r.method;
      continue;
    }
    Call call{req, res, {}};
    for (size_t i = 0; i < segments.size(); ++i) {
      if (r.is_param[i]) call.params.push_back(segments[i]);
    }
    r.handler(call);
    return;
  }
  if (!allowed.empty()) {
    res.set_header("Allow", allowed);
    ReplyError(res, 405, "method not allowed");
    return;
  }
  ReplyError(res, 404, "not found");
}

}  // namespace orv::devstack
