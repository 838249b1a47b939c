// The proxy every request of this process goes through: the one the player
// set for the launcher, or else the one the system's environment names.
// HttpClient asks for it on every request, so a change applies to the next
// request of every client at once.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace orv::net {

struct ProxySetting {
  // "http://", "https://" or "socks5://" followed by a host and an optional
  // port, without user name or password; empty: the system's proxy.
  std::string address;
  std::string user;  // for `address`; empty: none
  std::string password;
  // Who set the address, for error texts ("Game Settings").
  std::string origin = "set in the launcher's settings";
};

// How one request goes.
struct ProxyChoice {
  std::string address;  // as libcurl takes it (user and password included); empty: no proxy
  std::string user;
  std::string password;
  // Hosts that go direct, libcurl's no_proxy syntax; only for a proxy of
  // the environment.
  std::string no_proxy;
  bool has_login = false;  // a user name comes with the address
  std::string shown;       // the address without user name or password, for texts
  std::string origin;      // "from https_proxy", "set in Game Settings", ...
};

// Reads an environment variable; nullopt when unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The proxy for a request to `url`. A set address wins over the
// environment and applies to every host. Otherwise, as the system's other
// programs read it: "https_proxy" for https addresses, "http_proxy" for
// http ones, "all_proxy" for both, each also in upper case (lower case
// first), and "no_proxy" for the hosts that go direct. Upper-case
// HTTP_PROXY is read as well, except in a CGI program (REQUEST_METHOD set),
// where a request's "Proxy:" header arrives under that name. An address
// without a scheme is an HTTP proxy. A scheme nothing can speak is an error
// naming the variable.
Result<ProxyChoice> ChooseProxy(std::string_view url, const ProxySetting& setting, const EnvLookup& env);

// The setting's address in its one form (scheme and host in lower case, no
// trailing "/"), or why it cannot be one: what the settings store keeps.
Result<std::string> NormalizeProxyAddress(std::string_view text);

// Sets the proxy of this process and reads the environment's again.
void SetProxy(ProxySetting setting);
// ChooseProxy with the process's setting and environment.
Result<ProxyChoice> CurrentProxy(std::string_view url);

}  // namespace orv::net
