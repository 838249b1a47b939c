/*
 * Carries the socket interface out with POSIX and Linux calls, mostly as thin wrappers that turn
 * the wide handle back into a descriptor. Polling and the transfer calls start again when a signal
 * interrupts them. New listeners and connections sit in a UniqueSocket from the start, so an early
 * error return closes them. For waiting on many connections, WaitSet::Make builds an epoll set and
 * an eventfd and hands both to an EpollSet, whose Wait translates kernel events into sockets and
 * keeps wake-ups to itself.
 */
#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "net/sockets.h"

namespace orv::net::sockets {

namespace {

// Undoes the widening of a descriptor. kNoSocket, all bits set, becomes -1, which the system calls
// refuse as a bad descriptor.
int Fd(Socket s) { return static_cast<int>(s); }

bool PollFor(Socket s, short events, int timeout_ms) {
  pollfd p{Fd(s), events, 0};
  while (true) {
    const int r = ::poll(&p, 1, timeout_ms);
    if (r < 0 && errno == EINTR) continue;
    // poll also reports errors and hang-ups that were not asked for. True therefore means that the
    // next call will not block, not that it will succeed.
    return r > 0;
  }
}

// An epoll set, edge-triggered, so a connection is reported once per
// arrival; an eventfd rings it.
class EpollSet final : public WaitSet {
 public:
  // Takes over both descriptors; the destructor closes them, so the caller must not.
  EpollSet(int epoll_fd, int wake_fd) : epoll_fd_(epoll_fd), wake_fd_(wake_fd) {}
  ~EpollSet() override {
    ::close(epoll_fd_);
    ::close(wake_fd_);
  }
  EpollSet(const EpollSet&) = delete;
  EpollSet& operator=(const EpollSet&) = delete;

  bool Add(Socket s) override {
    epoll_event ev{};
    // EPOLLRDHUP also reports a peer that has closed only its sending side. Bytes that arrived
    // before the socket was added are not missed: epoll checks readiness when it adds a
    // descriptor.
    ev.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
    ev.data.fd = Fd(s);
    return ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, Fd(s), &ev) == 0;
  }
  void Remove(Socket s) override { ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, Fd(s), nullptr); }
  void Wake() override {
    // An eventfd takes writes of eight bytes and adds them to a counter. Three rings before the
    // next wait make 3, and a single read takes them all and resets the counter to 0.
    const uint64_t one = 1;
    (void)::write(wake_fd_, &one, sizeof one);
  }
  Status Wait(int timeout_ms, std::vector<Socket>& ready) override {
    ready.clear();
    epoll_event events[64];
    // Takes at most 64 events a call; with more pending, the others stay queued in the kernel for
    // the next wait.
    const int n = ::epoll_wait(epoll_fd_, events, 64, timeout_ms);
    // An interrupted wait passes this check with n at -1, so the loop below does not run and the
    // caller sees an empty `ready`, as after a time-out.
    if (n < 0 && errno != EINTR) return Fail(SysError(errno, "epoll_wait", ""));
    for (int i = 0; i < n; ++i) {
      const int fd = events[i].data.fd;
      // The counter must be read empty here, or every later wait would return at once. The wake-up
      // descriptor is not a connection and stays out of `ready`.
      if (fd == wake_fd_) {
        uint64_t drained = 0;
        (void)::read(wake_fd_, &drained, sizeof drained);
        continue;
      }
      ready.push_back(static_cast<Socket>(fd));
    }
    return {};
  }
  // Edge-triggered: the next arrival reports it again by itself.
  void Unchanged(Socket, size_t) override {}

 private:
  const int epoll_fd_;
  const int wake_fd_;
};

}  // namespace

Result<std::unique_ptr<WaitSet>> WaitSet::Make() {
  const int epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
  if (epoll_fd < 0) return Fail(SysError(errno, "epoll_create1", ""));
  const int wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd < 0) {
    // Saved first, because close may overwrite errno.
    const int e = errno;
    ::close(epoll_fd);
    return Fail(SysError(e, "eventfd", ""));
  }
  epoll_event ev{};
  // Without EPOLLET, unlike the connections: a ring stays reported until Wait has drained it, even
  // if it came before the wait began.
  ev.events = EPOLLIN;
  ev.data.fd = wake_fd;
  ::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, wake_fd, &ev);
  return std::unique_ptr<WaitSet>(new EpollSet(epoll_fd, wake_fd));
}

// Only SO_REUSEADDR: the library's default (SO_REUSEPORT) would let a second
// server bind the same fixed port and silently share its connections.
void SetListenerOptions(Socket s) {
  // Both options go on the listener: SO_REUSEADDR must be set before bind to let a restarted
  // server take a port with old connections in TIME_WAIT, and on Linux accepted connections
  // inherit TCP_NODELAY.
  int yes = 1;
  (void)::setsockopt(Fd(s), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  (void)::setsockopt(Fd(s), IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
}

// On Linux a second listen on a listening socket only changes the queue length.
void WidenListenQueue(Socket s) { ::listen(Fd(s), SOMAXCONN); }

bool WaitReadable(Socket s, int timeout_ms) { return PollFor(s, POLLIN, timeout_ms); }
bool WaitWritable(Socket s, int timeout_ms) { return PollFor(s, POLLOUT, timeout_ms); }

std::ptrdiff_t Receive(Socket s, std::span<char> buf) {
  while (true) {
    const ssize_t n = ::recv(Fd(s), buf.data(), buf.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

std::ptrdiff_t ReceiveAll(Socket s, std::span<char> buf) {
  while (true) {
    // EINTR is reported only when nothing was received yet, so starting again at the front of
    // `buf` overwrites no data.
    const ssize_t n = ::recv(Fd(s), buf.data(), buf.size(), MSG_WAITALL);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

std::ptrdiff_t Peek(Socket s, std::span<char> buf) {
  while (true) {
    // MSG_DONTWAIT makes just this call non-blocking, whatever the socket's mode. Since the bytes
    // stay queued, the next Peek starts from the same first byte.
    const ssize_t n = ::recv(Fd(s), buf.data(), buf.size(), MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return kNothingYet;
    return n;
  }
}

std::ptrdiff_t Send(Socket s, std::span<const char> data) {
  while (true) {
    // Without MSG_NOSIGNAL, writing to a peer that has gone would raise SIGPIPE, which ends the
    // process by default. The count may be short; sending the rest is up to the caller.
    const ssize_t n = ::send(Fd(s), data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

void ShutdownWrite(Socket s) { ::shutdown(Fd(s), SHUT_WR); }
void ShutdownBoth(Socket s) { ::shutdown(Fd(s), SHUT_RDWR); }
// Not retried on EINTR: Linux has released the descriptor by then, and a second close could hit
// one that another thread has just opened.
void Close(Socket s) { ::close(Fd(s)); }

Result<UniqueSocket> ListenLoopback(int port, int backlog) {
  // A failed socket call returns -1, which widens to exactly kNoSocket, so the owner then closes
  // nothing.
  UniqueSocket s(static_cast<Socket>(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)));
  if (static_cast<int>(s.Get()) < 0) return Fail(SysError(errno, "socket", ""));
  SetListenerOptions(s.Get());
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(Fd(s.Get()), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    return Fail(SysError(errno, "bind", fmt::format("127.0.0.1:{}", port)));
  }
  if (::listen(Fd(s.Get()), backlog) != 0) return Fail(SysError(errno, "listen", ""));
  return s;
}

Result<UniqueSocket> ConnectLoopback(int port) {
  UniqueSocket s(static_cast<Socket>(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)));
  if (static_cast<int>(s.Get()) < 0) return Fail(SysError(errno, "socket", ""));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  while (::connect(Fd(s.Get()), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINTR) return Fail(SysError(errno, "connect", fmt::format("127.0.0.1:{}", port)));
  }
  return s;
}

UniqueSocket Accept(Socket listener, int timeout_ms) {
  if (!WaitReadable(listener, timeout_ms)) return {};
  // Accepted sockets do not inherit close-on-exec from the listener, so it is asked for again
  // here.
  const int c = ::accept4(Fd(listener), nullptr, nullptr, SOCK_CLOEXEC);
  return c < 0 ? UniqueSocket() : UniqueSocket(static_cast<Socket>(c));
}

}  // namespace orv::net::sockets
