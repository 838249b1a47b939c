#include <fmt/format.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <type_traits>
#include <utility>

#include "net/sockets.h"

namespace orv::net::sockets {

static_assert(std::is_same_v<Socket, SOCKET>);

namespace {

// Winsock wants a start-up before the first socket call of the process; the
// HTTP library does its own for its sockets, this one covers ours, whoever
// comes first. Both are counted by the system, so neither ends the other's.
void StartWinsock() {
  struct Winsock {
    Winsock() {
      WSADATA data;
      ok = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }
    ~Winsock() {
      if (ok) ::WSACleanup();
    }
    bool ok = false;
  };
  static const Winsock winsock;
}

bool PollFor(Socket s, short events, int timeout_ms) {
  WSAPOLLFD p{s, events, 0};
  return ::WSAPoll(&p, 1, timeout_ms) > 0;
}

bool IsSocket(SOCKET s) {
  int type = 0;
  int len = sizeof type;
  return ::getsockopt(s, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &len) == 0 ||
         ::WSAGetLastError() != WSAENOTSOCK;
}

int Clip(size_t n) { return static_cast<int>(std::min<size_t>(n, 1 << 30)); }

Status WinsockError(std::string_view op) { return Fail(Errorf("{}: Winsock error {}", op, ::WSAGetLastError())); }

// Two ends of a loopback connection: writing a byte to one wakes a WSAPoll
// that watches the other, as an eventfd does in an epoll set.
Status MakeWakePair(SOCKET& read_end, SOCKET& write_end) {
  const SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (listener == INVALID_SOCKET) return WinsockError("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof addr;
  int yes = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || ::listen(listener, 1) != 0) {
    auto e = WinsockError("wake-up listener");
    ::closesocket(listener);
    return e;
  }
  write_end = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (write_end == INVALID_SOCKET || ::connect(write_end, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    auto e = WinsockError("wake-up connect");
    if (write_end != INVALID_SOCKET) ::closesocket(write_end);
    ::closesocket(listener);
    return e;
  }
  read_end = ::accept(listener, nullptr, nullptr);
  ::closesocket(listener);
  if (read_end == INVALID_SOCKET) {
    auto e = WinsockError("wake-up accept");
    ::closesocket(write_end);
    return e;
  }
  ::setsockopt(write_end, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&yes), sizeof yes);
  u_long non_blocking = 1;
  ::ioctlsocket(read_end, FIONBIO, &non_blocking);
  ::ioctlsocket(write_end, FIONBIO, &non_blocking);
  return {};
}

// WSAPoll reports a connection as long as bytes wait in it, and the caller
// leaves an incomplete request head there. Such a connection is taken out
// of the poll and looked at again every few milliseconds, reported only once
// more bytes have come, so that waiting for the rest costs no busy loop.
class PollSet final : public WaitSet {
 public:
  PollSet(SOCKET wake_read, SOCKET wake_write) : wake_read_(wake_read), wake_write_(wake_write) {}
  ~PollSet() override {
    ::closesocket(wake_read_);
    ::closesocket(wake_write_);
  }
  PollSet(const PollSet&) = delete;
  PollSet& operator=(const PollSet&) = delete;

  bool Add(Socket s) override {
    {
      std::lock_guard lock(mu_);
      watched_[s] = kFresh;
    }
    // A poll under way holds a copy of the list: it starts again with this one.
    Wake();
    return true;
  }
  void Remove(Socket s) override {
    std::lock_guard lock(mu_);
    watched_.erase(s);
  }
  void Wake() override {
    const char b = 1;
    (void)::send(wake_write_, &b, 1, 0);
  }
  Status Wait(int timeout_ms, std::vector<Socket>& ready) override {
    ready.clear();
    std::vector<WSAPOLLFD> fds{{wake_read_, POLLRDNORM, 0}};
    bool parked = false;
    {
      std::lock_guard lock(mu_);
      for (const auto& [s, seen] : watched_) {
        if (seen == kFresh) {
          fds.push_back({s, POLLRDNORM, 0});
        } else {
          parked = true;
        }
      }
    }
    if (parked && (timeout_ms < 0 || timeout_ms > kRecheckMs)) timeout_ms = kRecheckMs;
    const int n = ::WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), timeout_ms);
    if (n == SOCKET_ERROR && ::WSAGetLastError() == WSAENOTSOCK) {
      // A connection was dropped and closed while the poll held a copy of
      // the list (epoll forgets a closed socket by itself): the next wait
      // lists only what is still watched. A socket closed without leaving
      // the list is let go here, so the wait cannot turn into a spin.
      std::lock_guard lock(mu_);
      std::erase_if(watched_, [](const auto& entry) { return !IsSocket(entry.first); });
      return {};
    }
    if (n == SOCKET_ERROR) return WinsockError("WSAPoll");
    if (fds[0].revents != 0) {
      char drain[64];
      while (::recv(wake_read_, drain, sizeof drain, 0) > 0) {
      }
    }
    std::lock_guard lock(mu_);
    for (size_t i = 1; i < fds.size(); ++i) {
      if (fds[i].revents != 0 && watched_.contains(fds[i].fd)) ready.push_back(fds[i].fd);
    }
    for (auto& [s, seen] : watched_) {
      if (seen == kFresh) continue;
      u_long waiting = 0;
      const bool failed = ::ioctlsocket(s, FIONREAD, &waiting) != 0;
      // A closed peer shows as a readable socket with nothing to read.
      if (failed || waiting != seen || (waiting == 0 && PollFor(s, POLLRDNORM, 0))) {
        seen = kFresh;
        ready.push_back(s);
      }
    }
    return {};
  }
  void Unchanged(Socket s, size_t seen) override {
    std::lock_guard lock(mu_);
    if (auto it = watched_.find(s); it != watched_.end()) it->second = seen;
  }

 private:
  static constexpr size_t kFresh = ~size_t{0};
  static constexpr int kRecheckMs = 20;
  const SOCKET wake_read_;
  const SOCKET wake_write_;
  std::mutex mu_;
  std::map<Socket, size_t> watched_;  // kFresh, or the bytes it held when last looked at
};

}  // namespace

Result<std::unique_ptr<WaitSet>> WaitSet::Make() {
  StartWinsock();
  SOCKET wake_read = INVALID_SOCKET, wake_write = INVALID_SOCKET;
  if (auto s = MakeWakePair(wake_read, wake_write); !s) return Fail(s.error());
  return std::unique_ptr<WaitSet>(new PollSet(wake_read, wake_write));
}

// SO_EXCLUSIVEADDRUSE: on Windows SO_REUSEADDR would let a second process
// bind the same port and take its connections.
void SetListenerOptions(Socket s) {
  const int yes = 1;
  (void)::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
  (void)::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&yes), sizeof yes);
}

void WidenListenQueue(Socket s) { ::listen(s, SOMAXCONN); }

bool WaitReadable(Socket s, int timeout_ms) { return PollFor(s, POLLRDNORM, timeout_ms); }
bool WaitWritable(Socket s, int timeout_ms) { return PollFor(s, POLLWRNORM, timeout_ms); }

std::ptrdiff_t Receive(Socket s, std::span<char> buf) {
  const int n = ::recv(s, buf.data(), Clip(buf.size()), 0);
  return n == SOCKET_ERROR ? -1 : n;
}

std::ptrdiff_t ReceiveAll(Socket s, std::span<char> buf) {
  size_t got = 0;
  while (got < buf.size()) {
    const int n = ::recv(s, buf.data() + got, Clip(buf.size() - got), 0);
    if (n == SOCKET_ERROR) return got > 0 ? static_cast<std::ptrdiff_t>(got) : -1;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<std::ptrdiff_t>(got);
}

std::ptrdiff_t Peek(Socket s, std::span<char> buf) {
  if (!PollFor(s, POLLRDNORM, 0)) return kNothingYet;
  const int n = ::recv(s, buf.data(), Clip(buf.size()), MSG_PEEK);
  if (n == SOCKET_ERROR) return ::WSAGetLastError() == WSAEWOULDBLOCK ? kNothingYet : -1;
  return n;
}

std::ptrdiff_t Send(Socket s, std::span<const char> data) {
  const int n = ::send(s, data.data(), Clip(data.size()), 0);
  return n == SOCKET_ERROR ? -1 : n;
}

void ShutdownWrite(Socket s) { ::shutdown(s, SD_SEND); }
void ShutdownBoth(Socket s) { ::shutdown(s, SD_BOTH); }
void Close(Socket s) { ::closesocket(s); }

Result<UniqueSocket> ListenLoopback(int port, int backlog) {
  StartWinsock();
  UniqueSocket s(::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT));
  if (!s.Valid()) return Fail(WinsockError("socket").error());
  SetListenerOptions(s.Get());
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<u_short>(port));
  if (::bind(s.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    return Fail(WinsockError(fmt::format("bind 127.0.0.1:{}", port)).error());
  }
  if (::listen(s.Get(), backlog) != 0) return Fail(WinsockError("listen").error());
  return s;
}

Result<UniqueSocket> ConnectLoopback(int port) {
  StartWinsock();
  UniqueSocket s(::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT));
  if (!s.Valid()) return Fail(WinsockError("socket").error());
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<u_short>(port));
  if (::connect(s.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    return Fail(WinsockError(fmt::format("connect 127.0.0.1:{}", port)).error());
  }
  return s;
}

UniqueSocket Accept(Socket listener, int timeout_ms) {
  if (!WaitReadable(listener, timeout_ms)) return {};
  const SOCKET c = ::accept(listener, nullptr, nullptr);
  return c == INVALID_SOCKET ? UniqueSocket() : UniqueSocket(c);
}

}  // namespace orv::net::sockets
