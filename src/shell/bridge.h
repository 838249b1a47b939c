// The bridge between the pages and the services: one HTTP server on
// 127.0.0.1 at a port of the system's choosing.
//
//   GET  /...           the embedded assets; the only thing served without the token
//   POST /api/call      {"service","method","args":[...]} -> {"result":...} or {"error":"text"}
//   GET  /api/events    Server-Sent Events: {"name","data"} per front-end event
//   POST /api/shell     {"op",...}: the page runtime's shell operations
//
// Every /api request carries the per-run token in the header X-Orvanta-Token.
// Every request must name this server in its Host header (DNS rebinding) and
// may not come from another origin; no CORS headers are ever sent.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "shell/assets.h"
#include "shell/bindings.h"

namespace orv::shell {

inline constexpr std::string_view kTokenHeader = "X-Orvanta-Token";

struct BridgeOptions {
  const AssetSet* assets = nullptr;
  const BindingRegistry* bindings = nullptr;
  // The runtime's operations that are not bound methods: the answer is the
  // JSON text of the result.
  std::function<Result<std::string>(std::string_view op, const JsonValue& request)> shell_op;
  // Open event streams allowed at once; each holds a server thread.
  int max_streams = 24;
  // Empty: 256 random bits as hex.
  std::string token;
  // How long a connection may take to send a request's line and headers.
  std::chrono::milliseconds head_timeout{5000};
};

class Bridge {
 public:
  static Result<std::unique_ptr<Bridge>> Start(BridgeOptions options);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Ends open event streams and the server; joins its threads.
  void Stop();
  [[nodiscard]] int Port() const;
  // "http://127.0.0.1:PORT"
  [[nodiscard]] std::string Origin() const;
  [[nodiscard]] const std::string& Token() const;
  // Queues the event for every open stream; never waits for a page.
  void Emit(std::string_view name, std::string_view data_json);
  [[nodiscard]] size_t StreamCount() const;

  struct Impl;

 private:
  explicit Bridge(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// 256 bits from the system's random source, as 64 hex digits.
std::string NewToken();

}  // namespace orv::shell
