// An HTTP server on 127.0.0.1 that serves on a thread of its own until it is
// stopped: the launcher's bridge, the devstack's servers and test servers.
// Stopping is safe at any moment, also right after the start, before the
// server's loop has begun.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"

namespace httplib {
class Server;
}

namespace orv::net {

// Limits for connections that have not sent a whole request head yet: they
// wait without a thread, for at most `head_timeout`; when a client (an
// address) or all clients together hold too many, the oldest of them is
// closed to make room for the new one.
struct ConnectionLimits {
  std::chrono::milliseconds head_timeout{5000};
  size_t max_per_client = 128;
  size_t max_waiting = 512;
};

// From a route handler of a server with connection limits: the connection
// ends after this answer (the rest of a refused body is never read).
void CloseConnectionAfterResponse();

class LoopbackServer {
 public:
  struct Options {
    std::string name = "http";  // names the request log lines
    int port = 0;               // 0: a port of the system's choosing
    size_t threads = 8;         // each open event stream holds one
    bool log_requests = false;  // method, path and status; never headers or bodies
    // Set: request heads are read off the worker threads (GuardedServer).
    std::optional<ConnectionLimits> limits;
  };
  // `routes` installs the handlers; it runs before the server starts.
  static Result<std::unique_ptr<LoopbackServer>> Start(const Options& options,
                                                       const std::function<void(httplib::Server&)>& routes);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  [[nodiscard]] int Port() const;
  // "http://127.0.0.1:<port>"
  [[nodiscard]] std::string Base() const;
  // Ends the server and joins its thread; open connections are closed.
  void Stop();

 private:
  struct Impl;
  explicit LoopbackServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace orv::net
