#include "net/guarded_server.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>

#include "base/log.h"

namespace orv::net {

namespace {

// The library's own limits for the request line and one header line; a head
// longer than this is not one the pages send.
constexpr size_t kMaxHead = 16 * 1024;
constexpr std::string_view kHeadEnd = "\r\n\r\n";
// How long a worker waits on its connection, after an answer, for the next
// request before handing the connection to the room. A page's calls come in
// bursts over one connection; the next is often on its way already, and
// taking it here spares it the two hand-overs through the room.
constexpr int kLingerMs = 2;

thread_local bool t_close_after_response = false;

using sockets::Socket;

int Millis(time_t sec, time_t usec) { return static_cast<int>(sec * 1000 + usec / 1000); }

// One request on a connection whose head the waiting room has seen whole:
// the head is read at once, the body only as far as the request asks, so
// the next request's bytes stay in the socket for the room to watch.
class GuardedStream final : public httplib::Stream {
 public:
  GuardedStream(Socket s, std::string head, time_t read_sec, time_t read_usec, time_t write_sec, time_t write_usec)
      : sock_(s),
        head_(std::move(head)),
        read_ms_(Millis(read_sec, read_usec)),
        write_ms_(Millis(write_sec, write_usec)) {}

  bool is_readable() const override { return pos_ < head_.size() || sockets::WaitReadable(sock_, read_ms_); }
  bool is_writable() const override { return sockets::WaitWritable(sock_, write_ms_); }

  ssize_t read(char* ptr, size_t size) override {
    if (pos_ < head_.size()) {
      const size_t n = std::min(size, head_.size() - pos_);
      std::memcpy(ptr, head_.data() + pos_, n);
      pos_ += n;
      return static_cast<ssize_t>(n);
    }
    if (!sockets::WaitReadable(sock_, read_ms_)) return -1;
    return sockets::Receive(sock_, std::span(ptr, size));
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    return sockets::Send(sock_, std::span(ptr, size));
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { sockets::PeerAddress(sock_, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { sockets::LocalAddress(sock_, ip, port); }
  socket_t socket() const override { return static_cast<socket_t>(sock_); }

 private:
  const Socket sock_;
  const std::string head_;
  size_t pos_ = 0;
  const int read_ms_, write_ms_;
};

// The library hands every accepted connection to its task queue; the room
// takes it at once, so the accept loop itself can run it.
class InlineQueue final : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override { fn(); }
  void shutdown() override {}
};

// Ends a connection whose client may still be sending (a refused body):
// the answer goes out first, then what is still coming is read away for a
// moment so that closing does not reset the connection under the answer.
void CloseAfterAnswer(Socket s) {
  sockets::ShutdownWrite(s);
  char buf[16 * 1024];
  size_t drained = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (drained < (8U << 20) && std::chrono::steady_clock::now() < until) {
    if (!sockets::WaitReadable(s, 100)) break;
    const auto n = sockets::Receive(s, buf);
    if (n <= 0) break;
    drained += static_cast<size_t>(n);
  }
  sockets::Close(s);
}

}  // namespace

void CloseConnectionAfterResponse() { t_close_after_response = true; }

GuardedServer::GuardedServer(const ConnectionLimits& limits, size_t workers) : limits_(limits) {
  new_task_queue = [] { return new InlineQueue(); };
  auto watched = sockets::WaitSet::Make();
  if (!watched) Fatal("http server: no waiting room: " + watched.error().Message());
  watched_ = std::move(*watched);
  room_ = std::thread([this] { Room(); });
  for (size_t i = 0; i < std::max<size_t>(workers, 1); ++i) workers_.emplace_back([this] { Work(); });
}

GuardedServer::~GuardedServer() { Shutdown(); }

void GuardedServer::Shutdown() {
  {
    std::lock_guard lock(mu_);
    if (stopping_ && !room_.joinable()) return;
    stopping_ = true;
  }
  watched_->Wake();
  ready_cv_.notify_all();
  if (room_.joinable()) room_.join();
  for (auto& w : workers_) {
    if (w.joinable()) w.join();
  }
  std::lock_guard lock(mu_);
  while (!waiting_.empty()) DropLocked(waiting_.begin()->first);
  for (const Ready& r : ready_) sockets::Close(r.sock);
  ready_.clear();
}

void GuardedServer::WidenListenQueue() {
  if (const socket_t sock = svr_sock_; sock != INVALID_SOCKET) sockets::WidenListenQueue(static_cast<Socket>(sock));
}

bool GuardedServer::process_and_close_socket(socket_t sock) {
  Admit(static_cast<Socket>(sock), limits_.head_timeout);
  return true;
}

void GuardedServer::Admit(Socket fd, Clock::duration wait, std::string client) {
  if (client.empty()) {
    int port = 0;
    sockets::PeerAddress(fd, client, port);
  }
  std::lock_guard lock(mu_);
  if (stopping_) {
    sockets::Close(fd);
    return;
  }
  // Full: the oldest connection still waiting for its head makes room, the
  // client's own first. A new connection is never the one refused, so a page
  // gets in however many connections another process holds open.
  const auto oldest = [&](bool same_client) {
    auto found = waiting_.end();
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
      if (same_client && it->second.client != client) continue;
      if (found == waiting_.end() || it->second.order < found->second.order) found = it;
    }
    return found;
  };
  if (per_client_[client] >= limits_.max_per_client) {
    if (auto it = oldest(true); it != waiting_.end()) DropLocked(it->first);
  }
  if (waiting_.size() >= limits_.max_waiting) {
    if (auto it = oldest(false); it != waiting_.end()) DropLocked(it->first);
  }
  const auto deadline = Clock::now() + wait;
  waiting_[fd] = Waiting{client, deadline, next_order_++};
  ++per_client_[client];
  if (!watched_->Add(fd)) {
    DropLocked(fd);
    return;
  }
  // The set watches the connection from now on; the room only has to wake
  // when its wait would end after this connection's deadline. A kept-alive
  // connection coming back after each request then costs the room nothing.
  if (deadline < room_wakes_at_) {
    room_wakes_at_ = deadline;
    watched_->Wake();
  }
}

void GuardedServer::DropLocked(Socket fd) {
  auto it = waiting_.find(fd);
  if (it == waiting_.end()) return;
  if (auto c = per_client_.find(it->second.client); c != per_client_.end() && --c->second == 0) per_client_.erase(c);
  waiting_.erase(it);
  watched_->Remove(fd);
  sockets::Close(fd);
}

void GuardedServer::Room() {
  std::string peek(kMaxHead + 1, '\0');
  std::vector<Socket> ready;
  while (true) {
    int timeout_ms = -1;
    {
      std::lock_guard lock(mu_);
      if (stopping_) return;
      const auto now = Clock::now();
      for (auto it = waiting_.begin(); it != waiting_.end();) {
        const Socket fd = it->first;
        const auto deadline = it->second.deadline;
        ++it;
        if (deadline <= now) {
          DropLocked(fd);  // no whole head in time: a slow or half-open connection
          continue;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
        if (timeout_ms < 0 || left < timeout_ms) timeout_ms = static_cast<int>(left);
      }
      room_wakes_at_ = timeout_ms < 0 ? Clock::time_point::max() : now + std::chrono::milliseconds(timeout_ms);
    }
    if (auto s = watched_->Wait(timeout_ms, ready); !s) {
      Logf("[http] waiting room: {}", s.error().Message());
      return;
    }
    for (const Socket fd : ready) {
      std::lock_guard lock(mu_);
      if (!waiting_.contains(fd)) continue;
      const auto got = sockets::Peek(fd, peek);
      if (got == sockets::kNothingYet) continue;
      if (got <= 0) {
        DropLocked(fd);
        continue;
      }
      const size_t end = std::string_view(peek.data(), static_cast<size_t>(got)).find(kHeadEnd);
      if (end == std::string_view::npos) {
        if (static_cast<size_t>(got) > kMaxHead) {
          DropLocked(fd);  // no request of the pages is that long
        } else {
          watched_->Unchanged(fd, static_cast<size_t>(got));
        }
        continue;
      }
      auto it = waiting_.find(fd);
      if (auto c = per_client_.find(it->second.client); c != per_client_.end() && --c->second == 0)
        per_client_.erase(c);
      std::string client = std::move(it->second.client);
      waiting_.erase(it);
      watched_->Remove(fd);
      ready_.push_back(Ready{fd, end + kHeadEnd.size(), std::move(client)});
      ready_cv_.notify_one();
    }
  }
}

void GuardedServer::Work() {
  while (true) {
    Ready next;
    {
      std::unique_lock lock(mu_);
      ready_cv_.wait(lock, [&] { return stopping_ || !ready_.empty(); });
      if (ready_.empty()) return;
      next = std::move(ready_.front());
      ready_.pop_front();
    }
    Serve(next.sock, next.head_length, std::move(next.client));
  }
}

void GuardedServer::Serve(Socket fd, size_t head_length, std::string client) {
  for (;;) {
    std::string head(head_length, '\0');
    if (sockets::ReceiveAll(fd, head) != static_cast<std::ptrdiff_t>(head_length)) {
      sockets::Close(fd);
      return;
    }
    GuardedStream stream(fd, std::move(head), read_timeout_sec_, read_timeout_usec_, write_timeout_sec_,
                         write_timeout_usec_);
    t_close_after_response = false;
    bool closed = false;
    const bool served = process_request(stream, false, closed, nullptr);
    if (t_close_after_response) {
      CloseAfterAnswer(fd);
      return;
    }
    if (!served || closed) {
      sockets::ShutdownBoth(fd);
      sockets::Close(fd);
      return;
    }
    head_length = NextHeadSoon(fd);
    if (head_length == 0) break;
  }
  // Kept alive: the next request waits in the room like a new connection.
  Admit(fd, std::chrono::seconds(keep_alive_timeout_sec_), std::move(client));
}

size_t GuardedServer::NextHeadSoon(Socket fd) {
  {
    // Another connection waiting for a worker goes first.
    std::lock_guard lock(mu_);
    if (stopping_ || !ready_.empty()) return 0;
  }
  if (!sockets::WaitReadable(fd, kLingerMs)) return 0;
  std::array<char, kMaxHead + 1> peek;  // NOLINT(cppcoreguidelines-pro-type-member-init): Peek fills it
  const auto got = sockets::Peek(fd, peek);
  if (got <= 0) return 0;  // nothing, or closed: the room sees to it
  const size_t end = std::string_view(peek.data(), static_cast<size_t>(got)).find(kHeadEnd);
  return end == std::string_view::npos ? 0 : end + kHeadEnd.size();
}

}  // namespace orv::net
