// An HTTP server whose worker threads only ever see connections that have
// sent a whole request head. Until then a connection waits in one thread's
// set of watched sockets, with a deadline for its head and a cap per client, so that any
// local process opening slow or half-open connections (no token needed for
// that) cannot take the threads that the pages' calls need.
//
// Only loopback_server.cpp uses it; its users see LoopbackServer::Options.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/loopback_server.h"
#include "net/sockets.h"

namespace orv::net {

class GuardedServer final : public httplib::Server {
 public:
  GuardedServer(const ConnectionLimits& limits, size_t workers);
  ~GuardedServer() override;
  GuardedServer(const GuardedServer&) = delete;
  GuardedServer& operator=(const GuardedServer&) = delete;

  // Closes every waiting connection and joins the threads; call after the
  // accept loop has ended.
  void Shutdown();
  // After the bind: the library listens with a queue of 5, which a burst of
  // connections from another process fills; a page's connection would then
  // wait for the system's retry, a second or more.
  void WidenListenQueue();

 private:
  using Clock = std::chrono::steady_clock;
  using Socket = sockets::Socket;
  struct Waiting {
    std::string client;
    Clock::time_point deadline;
    uint64_t order = 0;
  };

  // Called by the library's accept loop for every new connection.
  bool process_and_close_socket(socket_t sock) override;

  // The waiting room: connections without a whole head yet. `client` is the
  // peer's address when already known (a connection kept alive).
  void Admit(Socket s, Clock::duration wait, std::string client = {});
  void Room();
  void DropLocked(Socket s);
  // The workers: one request, then back to the room (or closed).
  void Work();
  void Serve(Socket s, size_t head_length, std::string client);
  // The length of the next request's head when it arrives whole within a
  // moment and no other connection waits for a worker; zero otherwise.
  size_t NextHeadSoon(Socket s);

  const ConnectionLimits limits_;
  std::unique_ptr<sockets::WaitSet> watched_;

  std::mutex mu_;
  bool stopping_ = false;
  uint64_t next_order_ = 0;
  std::map<Socket, Waiting> waiting_;
  std::map<std::string, size_t> per_client_;
  struct Ready {
    Socket sock{};
    size_t head_length = 0;
    std::string client;
  };
  std::deque<Ready> ready_;
  std::condition_variable ready_cv_;
  // When the room's wait ends by itself, at the earliest deadline it knew of.
  Clock::time_point room_wakes_at_ = Clock::time_point::max();

  std::thread room_;
  std::vector<std::thread> workers_;
};

}  // namespace orv::net
