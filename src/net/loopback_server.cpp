#include "net/loopback_server.h"

#include <httplib.h>

#include <atomic>
#include <thread>

#include "base/log.h"
#include "net/guarded_server.h"
#include "net/sockets.h"

namespace orv::net {

namespace {
// Replaces the library's default options: its SO_REUSEPORT would let a
// second server bind the same fixed port and silently share its connections.
void LoopbackSocketOptions(socket_t sock) { sockets::SetListenerOptions(static_cast<sockets::Socket>(sock)); }
}  // namespace

struct LoopbackServer::Impl {
  std::unique_ptr<httplib::Server> owned;
  GuardedServer* guarded = nullptr;  // owned, when the options set limits
  httplib::Server& server;
  int port = 0;
  std::atomic<bool> finished{false};
  std::jthread thread;
};

LoopbackServer::LoopbackServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<LoopbackServer>> LoopbackServer::Start(const Options& options,
                                                              const std::function<void(httplib::Server&)>& routes) {
  std::unique_ptr<httplib::Server> owned;
  GuardedServer* guarded = nullptr;
  if (options.limits) {
    auto g = std::make_unique<GuardedServer>(*options.limits, options.threads);
    guarded = g.get();
    owned = std::move(g);
  } else {
    owned = std::make_unique<httplib::Server>();
    const size_t threads = options.threads;
    owned->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  }
  httplib::Server& server = *owned;
  auto impl = std::unique_ptr<Impl>(new Impl{std::move(owned), guarded, server});
  httplib::Server& s = impl->server;
  s.set_socket_options(LoopbackSocketOptions);
  s.set_address_family(AF_INET);
  s.set_payload_max_length(1 << 20);
  if (options.log_requests) {
    s.set_logger([n = options.name](const httplib::Request& req, const httplib::Response& res) {
      std::string_view path = req.target;
      if (auto q = path.find('?'); q != std::string_view::npos) path = path.substr(0, q);
      Logf("[{}] {} {} {}", n, req.method, path, res.status);
    });
  }
  // A request with neither Content-Length nor chunked encoding has no body
  // (what curl -X POST sends); the library would wait for the connection to
  // close instead and answer 400 after its read time-out. Servers that need
  // their own pre-routing step set it in `routes`, replacing this one.
  s.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
    if (!req.has_header("Content-Length") && !req.has_header("Transfer-Encoding")) {
      const_cast<httplib::Request&>(req).set_header("Content-Length", "0");
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  routes(s);
  impl->port = options.port == 0 ? s.bind_to_any_port("127.0.0.1")
                                 : (s.bind_to_port("127.0.0.1", options.port) ? options.port : -1);
  if (impl->port <= 0) return Fail(Errorf("{}: cannot listen on 127.0.0.1:{}", options.name, options.port));
  if (impl->guarded != nullptr) impl->guarded->WidenListenQueue();
  Impl* p = impl.get();
  impl->thread = std::jthread([p] {
    p->server.listen_after_bind();
    p->finished = true;
  });
  return std::unique_ptr<LoopbackServer>(new LoopbackServer(std::move(impl)));
}

LoopbackServer::~LoopbackServer() { Stop(); }

int LoopbackServer::Port() const { return impl_->port; }
std::string LoopbackServer::Base() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

void LoopbackServer::Stop() {
  if (!impl_->thread.joinable()) return;
  // The library's stop only takes effect once its loop runs; a stop that came
  // earlier would leave the thread waiting in accept for ever.
  while (!impl_->finished) {
    if (impl_->server.is_running()) {
      impl_->server.stop();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  impl_->thread.join();
  if (impl_->guarded != nullptr) impl_->guarded->Shutdown();
}

}  // namespace orv::net
