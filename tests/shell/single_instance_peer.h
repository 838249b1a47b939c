// Peers of the single instance that speak below its protocol, one file per
// system: what a first instance that died or hangs leaves behind, and a
// client sending whatever bytes a test chooses.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace orv::shell::peer {

// What a first instance that died leaves at `address`: on POSIX the socket
// file nobody listens on; on Windows the pipe's name, made and closed again.
bool LeaveDeadListener(const std::string& address);

// A first instance that hangs: connections to `address` are taken, never
// read or answered, until this object goes.
class HungListener {
 public:
  virtual ~HungListener() = default;
};
std::unique_ptr<HungListener> ListenAndHang(const std::string& address);

// Sends `bytes` to `address` as one whole message and returns what came back
// before the other side ended the connection; none when no connection could
// be made.
std::optional<std::string> SendRaw(const std::string& address, std::string_view bytes);

// Nothing is there any more: no socket file, no pipe of that name.
bool AddressGone(const std::string& address);

// Whether only this user may connect to `address`; an error when the system
// cannot tell.
Result<bool> OnlyThisUserMayConnect(const std::string& address);

}  // namespace orv::shell::peer
