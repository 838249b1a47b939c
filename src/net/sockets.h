// The system's socket calls that the loopback servers make themselves, beside
// what the HTTP library does: one implementation per system
// (sockets_posix.cpp, sockets_windows.cpp). Failures are told by the return
// values; interrupted calls are retried inside.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"

namespace orv::net::sockets {

// The system's handle of a socket: a descriptor on POSIX, a SOCKET (a
// pointer-sized number) on Windows. Wide enough for both.
using Socket = std::uintptr_t;
inline constexpr Socket kNoSocket = ~Socket{0};

// Owns a socket and closes it on every path.
class UniqueSocket {
 public:
  UniqueSocket() = default;
  explicit UniqueSocket(Socket s) : s_(s) {}
  UniqueSocket(UniqueSocket&& o) noexcept : s_(o.Release()) {}
  UniqueSocket& operator=(UniqueSocket&& o) noexcept;
  UniqueSocket(const UniqueSocket&) = delete;
  UniqueSocket& operator=(const UniqueSocket&) = delete;
  ~UniqueSocket();
  [[nodiscard]] Socket Get() const { return s_; }
  [[nodiscard]] bool Valid() const { return s_ != kNoSocket; }
  Socket Release();

 private:
  Socket s_ = kNoSocket;
};

// A TCP socket listening on 127.0.0.1 (`port` 0: one of the system's
// choosing, told by LocalAddress) with the options below: for tests and
// tools that need a peer doing what no HTTP server does.
Result<UniqueSocket> ListenLoopback(int port, int backlog);
// A TCP connection to 127.0.0.1:`port`.
Result<UniqueSocket> ConnectLoopback(int port);
// The next connection, waiting up to `timeout_ms` (-1: no limit); an
// invalid socket on time-out or error.
UniqueSocket Accept(Socket listener, int timeout_ms);

// Exclusive use of the address a server binds (no second process may bind
// the same port) and no Nagle delay: small answers would otherwise wait for
// the peer's acknowledgement.
void SetListenerOptions(Socket s);
// A longer queue of connections not yet accepted than the library's.
void WidenListenQueue(Socket s);

// Waits up to `timeout_ms` for the socket to be readable (or writable):
// true when it is, false on time-out or error.
bool WaitReadable(Socket s, int timeout_ms);
bool WaitWritable(Socket s, int timeout_ms);

// Up to buf.size() bytes; 0 when the peer closed, -1 on error.
std::ptrdiff_t Receive(Socket s, std::span<char> buf);
// Exactly buf.size() bytes unless the peer closes or an error comes first;
// what arrived is returned.
std::ptrdiff_t ReceiveAll(Socket s, std::span<char> buf);
// What has arrived, left in the socket; 0 when the peer closed, -1 on error,
// kNothingYet when nothing is there yet.
inline constexpr std::ptrdiff_t kNothingYet = -2;
std::ptrdiff_t Peek(Socket s, std::span<char> buf);
// Up to data.size() bytes; -1 on error (a peer that has gone never raises a
// signal).
std::ptrdiff_t Send(Socket s, std::span<const char> data);

// The addresses of a connected socket: "127.0.0.1" and a port; empty and 0
// when they cannot be told.
void PeerAddress(Socket s, std::string& ip, int& port);
void LocalAddress(Socket s, std::string& ip, int& port);

void ShutdownWrite(Socket s);
void ShutdownBoth(Socket s);
void Close(Socket s);

// Connections watched for incoming bytes, with a wake-up any thread may
// ring. Readiness is reported once per arrival: a connection whose bytes so
// far did not suffice is reported again only when more come (or it closes).
class WaitSet {
 public:
  static Result<std::unique_ptr<WaitSet>> Make();
  virtual ~WaitSet() = default;
  // False when the socket cannot be watched. A wait under way watches the
  // socket too, without a Wake() from the caller.
  virtual bool Add(Socket s) = 0;
  virtual void Remove(Socket s) = 0;
  virtual void Wake() = 0;
  // Waits up to `timeout_ms` (-1: no limit) and fills `ready` with the
  // connections that have new bytes or were closed. A wake-up ends the wait
  // with `ready` possibly empty. An error is one the set cannot recover from.
  virtual Status Wait(int timeout_ms, std::vector<Socket>& ready) = 0;
  // `s` was looked at after a report and holds `seen` bytes that do not yet
  // make what the caller waits for.
  virtual void Unchanged(Socket s, size_t seen) = 0;
};

}  // namespace orv::net::sockets
