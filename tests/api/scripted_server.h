// A loopback HTTP server for client tests: one handler answers every request,
// and every request is recorded as it arrived.
#pragma once

#include <httplib.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orv::testing {

struct SeenRequest {
  std::string method;
  std::string target;  // the path as sent, escapes included
  std::string authorization;
  bool has_content_type = false;
  std::string content_type;
  std::string body;
};

class ScriptedServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  explicit ScriptedServer(Handler handler) : handler_(std::move(handler)) {
    server_.new_task_queue = [] { return new httplib::ThreadPool(16); };
    server_.set_tcp_nodelay(true);
    // Stopping waits for idle keep-alive connections to time out.
    server_.set_keep_alive_timeout(1);
    const auto record = [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mu_);
        seen_.push_back({req.method, req.target, req.get_header_value("Authorization"), req.has_header("Content-Type"),
                         req.get_header_value("Content-Type"), req.body});
      }
      handler_(req, res);
    };
    server_.Get(".*", record);
    server_.Post(".*", record);
    server_.Put(".*", record);
    server_.Patch(".*", record);
    server_.Delete(".*", record);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::jthread([this] { server_.listen_after_bind(); });
    // A stop() that comes before the accept loop runs would be lost and the
    // join would hang, so wait until the server says it runs.
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~ScriptedServer() {
    server_.stop();
    thread_.join();
  }
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  [[nodiscard]] std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<SeenRequest> Requests() {
    std::lock_guard lock(mu_);
    return seen_;
  }
  // Requests whose path starts with `prefix`.
  std::vector<SeenRequest> RequestsTo(const std::string& prefix) {
    std::vector<SeenRequest> out;
    for (auto& r : Requests()) {
      if (r.target.starts_with(prefix)) out.push_back(r);
    }
    return out;
  }

 private:
  Handler handler_;
  httplib::Server server_;
  int port_ = 0;
  std::mutex mu_;
  std::vector<SeenRequest> seen_;
  std::jthread thread_;
};

inline void Json(httplib::Response& res, int status, const std::string& body) {
  res.status = status;
  res.set_content(body, "application/json");
}

}  // namespace orv::testing
