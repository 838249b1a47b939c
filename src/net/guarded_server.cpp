#include "net/guarded_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/log.h"

namespace orv::net {

namespace {

// The library's own limits for the request line and one header line; a head
// longer than this is not one the pages send.
constexpr size_t kMaxHead = 16 * 1024;
constexpr std::string_view kHeadEnd = "\r\n\r\n";

thread_local bool t_close_after_response = false;

int PollFor(int fd, short events, time_t sec, time_t usec) {
  pollfd p{fd, events, 0};
  const int ms = static_cast<int>(sec * 1000 + usec / 1000);
  while (true) {
    const int r = ::poll(&p, 1, ms);
    if (r < 0 && errno == EINTR) continue;
    return r;
  }
}

std::string AddressText(const sockaddr_storage& addr) {
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(addr).sin_addr, text, sizeof text);
  } else if (addr.ss_family == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(addr).sin6_addr, text, sizeof text);
  }
  return text;
}

int PortOf(const sockaddr_storage& addr) {
  if (addr.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(addr).sin_port);
  if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(addr).sin6_port);
  return 0;
}

// One request on a connection whose head the waiting room has seen whole:
// the head is read at once, the body only as far as the request asks, so
// the next request's bytes stay in the socket for the room to watch.
class GuardedStream final : public httplib::Stream {
 public:
  GuardedStream(int fd, std::string head, time_t read_sec, time_t read_usec, time_t write_sec, time_t write_usec)
      : fd_(fd),
        head_(std::move(head)),
        read_sec_(read_sec),
        read_usec_(read_usec),
        write_sec_(write_sec),
        write_usec_(write_usec) {}

  bool is_readable() const override { return pos_ < head_.size() || PollFor(fd_, POLLIN, read_sec_, read_usec_) > 0; }
  bool is_writable() const override { return PollFor(fd_, POLLOUT, write_sec_, write_usec_) > 0; }

  ssize_t read(char* ptr, size_t size) override {
    if (pos_ < head_.size()) {
      const size_t n = std::min(size, head_.size() - pos_);
      std::memcpy(ptr, head_.data() + pos_, n);
      pos_ += n;
      return static_cast<ssize_t>(n);
    }
    if (PollFor(fd_, POLLIN, read_sec_, read_usec_) <= 0) return -1;
    while (true) {
      const ssize_t n = ::recv(fd_, ptr, size, 0);
      if (n < 0 && errno == EINTR) continue;
      return n;
    }
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    while (true) {
      const ssize_t n = ::send(fd_, ptr, size, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      return n;
    }
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return;
    ip = AddressText(addr);
    port = PortOf(addr);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return;
    ip = AddressText(addr);
    port = PortOf(addr);
  }
  socket_t socket() const override { return fd_; }

 private:
  const int fd_;
  const std::string head_;
  size_t pos_ = 0;
  const time_t read_sec_, read_usec_, write_sec_, write_usec_;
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
void CloseAfterAnswer(int fd) {
  ::shutdown(fd, SHUT_WR);
  char buf[16 * 1024];
  size_t drained = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (drained < (8U << 20) && std::chrono::steady_clock::now() < until) {
    if (PollFor(fd, POLLIN, 0, 100'000) <= 0) break;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    drained += static_cast<size_t>(n);
  }
  ::close(fd);
}

}  // namespace

void CloseConnectionAfterResponse() { t_close_after_response = true; }

GuardedServer::GuardedServer(const ConnectionLimits& limits, size_t workers) : limits_(limits) {
  new_task_queue = [] { return new InlineQueue(); };
  epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (epoll_fd_ < 0 || wake_fd_ < 0) Fatal("http server: no epoll for the waiting room");
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = wake_fd_;
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &ev);
  room_ = std::thread([this] { Room(); });
  for (size_t i = 0; i < std::max<size_t>(workers, 1); ++i) workers_.emplace_back([this] { Work(); });
}

GuardedServer::~GuardedServer() {
  Shutdown();
  ::close(epoll_fd_);
  ::close(wake_fd_);
}

void GuardedServer::Shutdown() {
  {
    std::lock_guard lock(mu_);
    if (stopping_ && !room_.joinable()) return;
    stopping_ = true;
  }
  const uint64_t one = 1;
  (void)::write(wake_fd_, &one, sizeof one);
  ready_cv_.notify_all();
  if (room_.joinable()) room_.join();
  for (auto& w : workers_) {
    if (w.joinable()) w.join();
  }
  std::lock_guard lock(mu_);
  while (!waiting_.empty()) DropLocked(waiting_.begin()->first);
  for (const auto& [fd, head] : ready_) ::close(fd);
  ready_.clear();
}

void GuardedServer::WidenListenQueue() {
  if (const int fd = svr_sock_; fd >= 0) ::listen(fd, SOMAXCONN);
}

bool GuardedServer::process_and_close_socket(socket_t sock) {
  Admit(sock, limits_.head_timeout);
  return true;
}

void GuardedServer::Admit(int fd, Clock::duration wait) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  std::string client = ::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0 ? AddressText(addr) : "";
  std::lock_guard lock(mu_);
  if (stopping_) {
    ::close(fd);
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
  waiting_[fd] = Waiting{client, Clock::now() + wait, next_order_++};
  ++per_client_[client];
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
  ev.data.fd = fd;
  if (::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev) != 0) {
    DropLocked(fd);
    return;
  }
  const uint64_t one = 1;
  (void)::write(wake_fd_, &one, sizeof one);
}

void GuardedServer::DropLocked(int fd) {
  auto it = waiting_.find(fd);
  if (it == waiting_.end()) return;
  if (auto c = per_client_.find(it->second.client); c != per_client_.end() && --c->second == 0) per_client_.erase(c);
  waiting_.erase(it);
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
  ::close(fd);
}

void GuardedServer::Room() {
  std::string peek(kMaxHead + 1, '\0');
  epoll_event events[64];
  while (true) {
    int timeout_ms = -1;
    {
      std::lock_guard lock(mu_);
      if (stopping_) return;
      const auto now = Clock::now();
      for (auto it = waiting_.begin(); it != waiting_.end();) {
        const int fd = it->first;
        const auto deadline = it->second.deadline;
        ++it;
        if (deadline <= now) {
          DropLocked(fd);  // no whole head in time: a slow or half-open connection
          continue;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
        if (timeout_ms < 0 || left < timeout_ms) timeout_ms = static_cast<int>(left);
      }
    }
    const int n = ::epoll_wait(epoll_fd_, events, 64, timeout_ms);
    if (n < 0 && errno != EINTR) {
      Logf("[http] waiting room: epoll: {}", std::strerror(errno));
      return;
    }
    for (int i = 0; i < n; ++i) {
      const int fd = events[i].data.fd;
      if (fd == wake_fd_) {
        uint64_t drained = 0;
        (void)::read(wake_fd_, &drained, sizeof drained);
        continue;
      }
      std::lock_guard lock(mu_);
      if (!waiting_.contains(fd)) continue;
      const ssize_t got = ::recv(fd, peek.data(), peek.size(), MSG_PEEK | MSG_DONTWAIT);
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (got <= 0) {
        DropLocked(fd);
        continue;
      }
      const size_t end = std::string_view(peek.data(), static_cast<size_t>(got)).find(kHeadEnd);
      if (end == std::string_view::npos) {
        if (static_cast<size_t>(got) > kMaxHead) DropLocked(fd);  // no request of the pages is that long
        continue;
      }
      auto it = waiting_.find(fd);
      if (auto c = per_client_.find(it->second.client); c != per_client_.end() && --c->second == 0)
        per_client_.erase(c);
      waiting_.erase(it);
      ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
      ready_.emplace_back(fd, end + kHeadEnd.size());
      ready_cv_.notify_one();
    }
  }
}

void GuardedServer::Work() {
  while (true) {
    std::pair<int, size_t> next;
    {
      std::unique_lock lock(mu_);
      ready_cv_.wait(lock, [&] { return stopping_ || !ready_.empty(); });
      if (ready_.empty()) return;
      next = ready_.front();
      ready_.pop_front();
    }
    Serve(next.first, next.second);
  }
}

void GuardedServer::Serve(int fd, size_t head_length) {
  std::string head(head_length, '\0');
  ssize_t got;
  while ((got = ::recv(fd, head.data(), head.size(), MSG_WAITALL)) < 0 && errno == EINTR) {
  }
  if (got != static_cast<ssize_t>(head_length)) {
    ::close(fd);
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
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    return;
  }
  // Kept alive: the next request waits in the room like a new connection.
  Admit(fd, std::chrono::seconds(keep_alive_timeout_sec_));
}

}  // namespace orv::net
