/*
 * Plays the broken first instance and the raw client over Unix domain stream sockets, where the
 * address is a file path. The listeners differ in how far they take a socket: bound and closed for
 * a dead instance, bound and listening but never accepting for a hung one.
 */
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>

#include "base/fs.h"
#include "base/log.h"
#include "shell/single_instance_peer.h"

namespace orv::shell::peer {
namespace {

sockaddr_un Address(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // snprintf stays within sun_path and leaves it NUL-terminated.
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  return addr;
}

class SocketListener : public HungListener {
 public:
  explicit SocketListener(UniqueFd fd) : fd_(std::move(fd)) {}

 private:
  UniqueFd fd_;
};

}  // namespace

// Closing the descriptor on return does not unlink the file bind made, so the path remains and
// connecting to it is refused.
bool LeaveDeadListener(const std::string& address) {
  UniqueFd s(::socket(AF_UNIX, SOCK_STREAM, 0));
  const sockaddr_un addr = Address(address);
  return ::bind(s.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
}

std::unique_ptr<HungListener> ListenAndHang(const std::string& address) {
  UniqueFd s(::socket(AF_UNIX, SOCK_STREAM, 0));
  const sockaddr_un addr = Address(address);
  // The kernel completes connections into the backlog without an accept, so a client connects and
  // then waits for an answer.
  if (::bind(s.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s.Get(), 8) != 0) {
    return nullptr;
  }
  return std::make_unique<SocketListener>(std::move(s));
}

std::optional<std::string> SendRaw(const std::string& address, std::string_view bytes) {
  UniqueFd s(::socket(AF_UNIX, SOCK_STREAM, 0));
  const sockaddr_un addr = Address(address);
  if (::connect(s.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return std::nullopt;
  if (!WriteAll(s.Get(), bytes)) return std::nullopt;
  ::shutdown(s.Get(), SHUT_WR);
  std::string reply;
  char buf[256];
  ssize_t n = 0;
  while ((n = ::read(s.Get(), buf, sizeof buf)) > 0) reply.append(buf, static_cast<size_t>(n));
  return reply;
}

bool AddressGone(const std::string& address) {
  auto exists = Exists(address);
  return exists && !*exists;
}

Result<bool> OnlyThisUserMayConnect(const std::string& address) {
  auto info = Stat(address);
  if (!info) return Fail(info.error());
  // Any group or other bit fails: 0600 & 077 is 0, 0755 & 077 is 055.
  return (info->mode & 077) == 0;
}

}  // namespace orv::shell::peer
