// What both systems' socket calls share: the owner of a socket, and the
// addresses of a connection's ends as text, from the same structures on
// either side.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <utility>

#include "net/sockets.h"

namespace orv::net::sockets {

namespace {

#ifdef _WIN32
using NativeSocket = SOCKET;
#else
using NativeSocket = int;
#endif

// The family tag tells which layout the storage holds, and it has room for both. Ports travel in
// network order, so ntohs is needed: the bytes 0x1F 0x90 give 8080. For a family that is neither
// IPv4 nor IPv6, `text` stays zeroed and the result is an empty address with port 0.
void AddressOf(const sockaddr_storage& addr, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(addr);
    ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    port = ntohs(v4.sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(addr);
    ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    port = ntohs(v6.sin6_port);
  } else {
    port = 0;
  }
  ip = text;
}

}  // namespace

UniqueSocket& UniqueSocket::operator=(UniqueSocket&& o) noexcept {
  if (this != &o) {
    // The socket held so far is closed first, or its handle would be lost. The self-check above
    // keeps an object from closing the very socket it goes on holding.
    if (Valid()) Close(s_);
    s_ = o.Release();
  }
  return *this;
}
UniqueSocket::~UniqueSocket() {
  if (Valid()) Close(s_);
}
// Leaves kNoSocket behind, so the destructor closes nothing afterwards; closing the returned
// handle is now up to the caller.
Socket UniqueSocket::Release() { return std::exchange(s_, kNoSocket); }

void PeerAddress(Socket s, std::string& ip, int& port) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (::getpeername(static_cast<NativeSocket>(s), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return;
  AddressOf(addr, ip, port);
}

// Needs no peer, so it works on a listener as well: after a bind to port 0 it yields the port the
// system picked.
void LocalAddress(Socket s, std::string& ip, int& port) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(static_cast<NativeSocket>(s), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return;
  AddressOf(addr, ip, port);
}

}  // namespace orv::net::sockets
