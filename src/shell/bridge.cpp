#include "shell/bridge.h"

#include <httplib.h>
#include <malloc.h>

#include <chrono>
#include <deque>
#include <list>
#include <thread>

#include "base/digest.h"
#include "base/log.h"
#include "base/strings.h"
#include "base/sync.h"
#include "net/loopback_server.h"

namespace orv::shell {

using namespace std::chrono_literals;

namespace {

// Events a stream may have waiting before the page counts as gone.
constexpr size_t kMaxQueuedEvents = 50000;
constexpr auto kHeartbeat = 15s;
constexpr int kServerThreads = 32;
// The largest call body taken, however it is sent; larger ones are refused
// before they are read.
constexpr size_t kMaxBody = 4 * 1024 * 1024;
// Parsed, a body of many tiny values costs many times its size ("[]," is
// three bytes of text and some fifty of tree): no page sends this many.
constexpr size_t kMaxValues = 100'000;
// After a body this large the memory its parse took goes back to the system
// instead of staying with the serving thread's allocator arena, one per
// thread: kept, those added up to hundreds of megabytes.
constexpr size_t kTrimAfterBody = 256 * 1024;

void ReturnFreedMemory() {
  // glibc keeps what a thread freed in that thread's arena until asked; the
  // Windows heap hands large blocks back to the system by itself.
#ifdef __GLIBC__
  ::malloc_trim(0);
#endif
}

// The values a JSON text holds, counted from its structure alone (strings
// skipped): an upper bound, enough to refuse a body before it is parsed.
size_t CountJsonValues(std::string_view text) {
  size_t count = 1;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == ',' || c == '[' || c == '{') {
      ++count;
    }
  }
  return count;
}

bool SameText(std::string_view a, std::string_view b) {
  // Constant time in the length of the expected text: the token must not
  // leak through how fast a wrong guess is refused.
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  for (size_t i = 0; i < b.size(); ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    diff |= static_cast<unsigned char>(x ^ static_cast<unsigned char>(b[i]));
  }
  return diff == 0;
}

std::string ErrorBody(std::string_view text) {
  JsonWriter w;
  w.BeginObject();
  w.Key("error");
  w.String(text);
  w.EndObject();
  auto out = w.Finish({});
  return out ? *out : std::string(R"({"error":"internal error"})");
}

std::string ResultBody(const std::string& result_json) {
  JsonWriter w;
  w.BeginObject();
  w.Key("result");
  w.Raw(result_json.empty() ? std::string_view("null") : std::string_view(result_json));
  w.EndObject();
  auto out = w.Finish({});
  return out ? *out : ErrorBody("result could not be written");
}

constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "font-src 'self' data:; connect-src 'self'; frame-src 'self'; frame-ancestors 'self'; base-uri 'none'; "
    "form-action 'none'";

}  // namespace

std::string NewToken() {
  auto bytes = RandomBytes(32);
  if (!bytes) Fatal("no random source for the bridge token");
  return HexEncode(std::string_view(*bytes));
}

struct Stream {
  Mutex mu;
  CondVar cv;
  std::deque<std::string> queue GUARDED_BY(mu);
  bool closed GUARDED_BY(mu) = false;
};

struct Bridge::Impl {
  BridgeOptions options;
  std::unique_ptr<net::LoopbackServer> server;
  int port = 0;
  std::string origin, host;

  mutable Mutex streams_mu;
  std::list<std::shared_ptr<Stream>> streams GUARDED_BY(streams_mu);
  bool stopped GUARDED_BY(streams_mu) = false;

  bool Authorised(const httplib::Request& req) const {
    return SameText(req.get_header_value(std::string(kTokenHeader).c_str()), options.token);
  }

  // Host and origin rules for every request, assets included.
  httplib::Server::HandlerResponse Guard(const httplib::Request& req, httplib::Response& res) const {
    auto refuse = [&](int status, std::string_view why) {
      res.status = status;
      res.set_content(ErrorBody(why), "application/json");
      return httplib::Server::HandlerResponse::Handled;
    };
    if (req.get_header_value("Host") != host) return refuse(403, "foreign host");
    if (req.has_header("Origin") && req.get_header_value("Origin") != origin) return refuse(403, "foreign origin");
    const std::string site = req.get_header_value("Sec-Fetch-Site");
    if (site == "cross-site" || site == "same-site") return refuse(403, "foreign origin");
    if (req.method == "OPTIONS") return refuse(403, "cross-origin requests are not served");
    if (StartsWith(req.path, "/api/") && !Authorised(req)) return refuse(401, "missing or wrong token");
    // Bodies are read only where a call carries one, and only up to the cap;
    // the library would otherwise buffer any body in full.
    const bool chunked = req.has_header("Transfer-Encoding");
    const std::string length_text = req.get_header_value("Content-Length");
    const auto length = length_text.empty() ? Result<int64_t>(0) : ParseInt64(length_text);
    const bool takes_body = req.method == "POST" && (req.path == "/api/call" || req.path == "/api/shell");
    if (!length || *length < 0) {
      net::CloseConnectionAfterResponse();
      return refuse(400, "bad content length");
    }
    if ((chunked || *length > 0) && !takes_body) {
      net::CloseConnectionAfterResponse();
      return refuse(400, "no request body is taken here");
    }
    if (static_cast<uint64_t>(*length) > kMaxBody) {
      net::CloseConnectionAfterResponse();
      return refuse(413, "request body too large");
    }
    return httplib::Server::HandlerResponse::Unhandled;
  }

  // The body of a call, read up to the cap whatever its transfer encoding;
  // none (and a 413 answer) when it is larger.
  static std::optional<std::string> ReadBody(const httplib::ContentReader& reader, httplib::Response& res) {
    std::string body;
    bool too_large = false;
    reader([&](const char* data, size_t length) {
      if (body.size() + length > kMaxBody) {
        too_large = true;
        return false;
      }
      body.append(data, length);
      return true;
    });
    if (!too_large) return body;
    net::CloseConnectionAfterResponse();
    res.status = 413;
    res.set_content(ErrorBody("request body too large"), "application/json");
    return std::nullopt;
  }

  // Serves a request whose body `serve` takes, once read within the cap.
  template <class Serve>
  static void WithBody(const httplib::ContentReader& reader, httplib::Response& res, Serve serve) {
    bool large = false;
    if (auto body = ReadBody(reader, res)) {
      large = body->size() >= kTrimAfterBody;
      serve(*body);
    }
    if (large) ReturnFreedMemory();
  }

  void ServeAsset(const httplib::Request& req, httplib::Response& res) const {
    auto asset = options.assets ? options.assets->Find(req.path) : std::nullopt;
    if (!asset) {
      res.status = 404;
      res.set_content("not found", "text/plain; charset=utf-8");
      return;
    }
    res.set_header("X-Content-Type-Options", "nosniff");
    if (asset->content_type.starts_with("text/html")) {
      res.set_header("Content-Security-Policy", std::string(kContentSecurityPolicy));
      res.set_header("Cache-Control", "no-store");
    }
    res.set_content(asset->data.data(), asset->data.size(), std::string(asset->content_type).c_str());
  }

  void ServeCall(const std::string& body, httplib::Response& res) const {
    res.set_header("Cache-Control", "no-store");
    if (CountJsonValues(body) > kMaxValues) {
      res.status = 413;
      res.set_content(ErrorBody("the call holds too many values"), "application/json");
      return;
    }
    auto doc = JsonDocument::Parse(body);
    if (!doc || doc->Root().kind() != JsonValue::Kind::kObject) {
      res.status = 400;
      res.set_content(ErrorBody("the call is not a JSON object"), "application/json");
      return;
    }
    const JsonValue root = doc->Root();
    auto service = root.Find("service");
    auto method = root.Find("method");
    if (!service || !method || service->kind() != JsonValue::Kind::kString ||
        method->kind() != JsonValue::Kind::kString) {
      res.status = 400;
      res.set_content(ErrorBody("the call needs a service and a method"), "application/json");
      return;
    }
    auto args = root.Find("args");
    auto empty = JsonDocument::Parse("[]");
    const JsonValue arg_value = args ? *args : empty->Root();
    auto result = options.bindings ? options.bindings->Call(service->AsString(), method->AsString(), arg_value)
                                   : Result<std::string>(Fail("no services are bound"));
    res.set_content(result ? ResultBody(*result) : ErrorBody(result.error().Message()), "application/json");
  }

  void ServeShell(const std::string& body, httplib::Response& res) const {
    res.set_header("Cache-Control", "no-store");
    auto doc = JsonDocument::Parse(body);
    std::optional<JsonValue> op;
    if (doc && doc->Root().kind() == JsonValue::Kind::kObject) op = doc->Root().Find("op");
    if (!op || op->kind() != JsonValue::Kind::kString) {
      res.status = 400;
      res.set_content(ErrorBody("the request needs an op"), "application/json");
      return;
    }
    auto result = options.shell_op ? options.shell_op(op->AsString(), doc->Root())
                                   : Result<std::string>(Fail("no shell operations"));
    res.set_content(result ? ResultBody(*result) : ErrorBody(result.error().Message()), "application/json");
  }

  void ServeEvents(const httplib::Request&, httplib::Response& res) EXCLUDES(streams_mu) {
    auto stream = std::make_shared<Stream>();
    {
      MutexLock lock(streams_mu);
      if (stopped || streams.size() >= static_cast<size_t>(options.max_streams)) {
        res.status = 503;
        res.set_content(ErrorBody("too many event streams"), "application/json");
        return;
      }
      // The first event tells the page that it is listening from here on.
      MutexLock slock(stream->mu);
      stream->queue.push_back("data: {\"name\":\"shell:connected\",\"data\":null}\n\n");
      streams.push_back(stream);
    }
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Accel-Buffering", "no");
    res.set_chunked_content_provider(
        "text/event-stream",
        [stream](size_t /*offset*/, httplib::DataSink& sink) {
          std::string out;
          {
            Stream& s = *stream;
            MutexLock lock(s.mu);
            s.cv.WaitFor(s.mu, kHeartbeat, [&]() REQUIRES(s.mu) { return !s.queue.empty() || s.closed; });
            if (s.closed) {
              lock.Unlock();
              sink.done();
              return true;
            }
            if (s.queue.empty()) out = ": keep-alive\n\n";
            while (!s.queue.empty()) {
              out += s.queue.front();
              s.queue.pop_front();
            }
          }
          return sink.write(out.data(), out.size());
        },
        [this, stream](bool /*success*/) EXCLUDES(streams_mu) {
          MutexLock lock(streams_mu);
          streams.remove(stream);
        });
  }

  void Emit(std::string_view name, std::string_view data_json) EXCLUDES(streams_mu) {
    JsonWriter w;
    w.BeginObject();
    w.Key("name");
    w.String(name);
    w.Key("data");
    w.Raw(data_json.empty() ? std::string_view("null") : data_json);
    w.EndObject();
    auto text = w.Finish({});
    if (!text) {
      Logf("[shell] event {} not sent: {}", name, text.error().Message());
      return;
    }
    const std::string frame = "data: " + *text + "\n\n";
    MutexLock lock(streams_mu);
    for (const auto& s : streams) {
      MutexLock slock(s->mu);
      if (s->closed) continue;
      if (s->queue.size() >= kMaxQueuedEvents) {
        // A page that reads nothing must not make the launcher grow.
        s->closed = true;
      } else {
        s->queue.push_back(frame);
      }
      s->cv.NotifyAll();
    }
  }

  void CloseStreams() EXCLUDES(streams_mu) {
    MutexLock lock(streams_mu);
    stopped = true;
    for (const auto& s : streams) {
      MutexLock slock(s->mu);
      s->closed = true;
      s->cv.NotifyAll();
    }
  }
};

Bridge::Bridge(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Bridge::~Bridge() { Stop(); }

Result<std::unique_ptr<Bridge>> Bridge::Start(BridgeOptions options) {
  auto impl = std::make_unique<Impl>();
  if (options.token.empty()) options.token = NewToken();
  impl->options = std::move(options);
  Impl* self = impl.get();
  const int threads = kServerThreads + self->options.max_streams;
  // Any local process may open connections to the bridge, no token needed
  // for that: slow and half-open ones wait without a thread (net::ConnectionLimits).
  auto server = net::LoopbackServer::Start(
      {.name = "bridge",
       .threads = static_cast<size_t>(threads),
       .limits = net::ConnectionLimits{.head_timeout = self->options.head_timeout}},
      [self](httplib::Server& srv) {
        // Answers go out in more than one write; without this each waits for an ACK.
        srv.set_tcp_nodelay(true);
        srv.set_keep_alive_timeout(2);
        srv.set_payload_max_length(kMaxBody);
        srv.set_pre_routing_handler(
            [self](const httplib::Request& req, httplib::Response& res) { return self->Guard(req, res); });
        srv.Post("/api/call",
                 [self](const httplib::Request&, httplib::Response& res, const httplib::ContentReader& reader) {
                   Impl::WithBody(reader, res, [&](const std::string& body) { self->ServeCall(body, res); });
                 });
        srv.Post("/api/shell",
                 [self](const httplib::Request&, httplib::Response& res, const httplib::ContentReader& reader) {
                   Impl::WithBody(reader, res, [&](const std::string& body) { self->ServeShell(body, res); });
                 });
        srv.Get("/api/events",
                [self](const httplib::Request& req, httplib::Response& res) { self->ServeEvents(req, res); });
        srv.Get("/api/.*", [](const httplib::Request&, httplib::Response& res) {
          res.status = 404;
          res.set_content(ErrorBody("not found"), "application/json");
        });
        srv.Get(".*", [self](const httplib::Request& req, httplib::Response& res) { self->ServeAsset(req, res); });
      });
  if (!server) return Fail(Errorf("bridge: {}", server.error()));
  impl->server = std::move(*server);
  const int port = impl->server->Port();
  impl->port = port;
  impl->host = "127.0.0.1:" + std::to_string(port);
  impl->origin = "http://" + impl->host;
  return std::unique_ptr<Bridge>(new Bridge(std::move(impl)));
}

void Bridge::Stop() {
  if (!impl_ || !impl_->server) return;
  impl_->CloseStreams();
  impl_->server->Stop();
}

int Bridge::Port() const { return impl_->port; }
std::string Bridge::Origin() const { return impl_->origin; }
const std::string& Bridge::Token() const { return impl_->options.token; }
void Bridge::Emit(std::string_view name, std::string_view data_json) { impl_->Emit(name, data_json); }

size_t Bridge::StreamCount() const {
  MutexLock lock(impl_->streams_mu);
  return impl_->streams.size();
}

}  // namespace orv::shell
