// The one HTTP client: libcurl underneath, configured per caller with the
// transport settings that caller needs, reusing connections between requests.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/time.h"

namespace orv::net {

using namespace std::chrono_literals;

struct Transport {
  bool ipv4_only = true;
  bool http11_only = true;
  bool tls12_min = true;
  Duration connect_timeout = 30s;  // includes the TLS handshake
  Duration overall_timeout{};      // whole exchange, body included; zero: none
  Duration header_timeout{};       // until the status line arrives; zero: none
  Duration stall_timeout{};        // no byte received from the peer for this long; zero: none
  Duration keepalive_interval = 30s;
  int max_idle_total = 100;
  int max_idle_per_host = 10;
  Duration idle_timeout = 90s;
  bool follow_redirects = true;
  // Bytes a body is received in at most, per read and per callback; zero: the
  // library's default (16 KiB). Larger reads cost fewer calls per byte.
  int64_t receive_buffer = 0;
};

// The settings the account API, publishing API and release feed clients use:
// IPv4, HTTP/1.1, TLS >= 1.2, 30 s to connect and 30 s for the whole request.
Transport ApiTransport();

// Header names in canonical form ("content-type" -> "Content-Type").
std::string CanonicalHeaderKey(std::string_view name);

using Headers = std::vector<std::pair<std::string, std::string>>;
// The first value of a header, compared by canonical name; empty if absent.
std::string HeaderValue(const Headers& headers, std::string_view name);
// Sets a header by canonical name, replacing every earlier value.
void SetHeader(Headers& headers, std::string_view name, std::string value);

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::optional<std::string> body;
  std::stop_token stop;
};

struct Response {
  int status = 0;
  Headers headers;
  std::string body;
};

// Transport failures wrap this kind (and ErrTimeout when time ran out).
extern const Error ErrTransport;

class HttpClient {
 public:
  explicit HttpClient(Transport transport = ApiTransport());
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends the request and reads the whole body. Any status is a response.
  Result<Response> Do(const Request& request);

  // Sends the request and streams the body: `on_head` sees the status and the
  // headers before the first body byte (also for an empty body); `on_body`
  // gets the body in pieces. A failed Status from either ends the transfer and
  // is returned as it is.
  using HeadFn = std::function<Status(int status, const Headers& headers)>;
  using BodyFn = std::function<Status(std::string_view piece)>;
  Status Stream(const Request& request, const HeadFn& on_head, const BodyFn& on_body);

 private:
  struct Pool;
  Transport transport_;
  std::unique_ptr<Pool> pool_;
};

}  // namespace orv::net
