/*
 * Picks the proxy for a request and checks proxy addresses before they are stored. ChooseProxy
 * works only from its arguments: a set address wins, otherwise environment variables are tried in
 * order and FromEnvironment vets the first non-blank one. ProcessProxy holds the process-wide
 * setting with a snapshot of the environment behind one mutex, and CurrentProxy feeds copies of
 * both to ChooseProxy. SetProxy need not come first, as the first lookup takes the snapshot
 * itself.
 */
#include "net/proxy.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "base/strings.h"
#include "base/sync.h"
#include "net/url.h"

namespace orv::net {

namespace {

constexpr std::string_view kSettingSchemes = "http://, https:// or socks5://";

bool OneOf(std::string_view s, std::initializer_list<std::string_view> list) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

std::string Shown(const Url& u) {
  std::string out = u.scheme + "://" + u.host;
  if (!u.port.empty()) out += ":" + u.port;
  return out;
}

// An address of the environment as libcurl takes it, or why not. Texts
// never carry the value itself: it may hold a password.
Result<ProxyChoice> FromEnvironment(std::string_view name, std::string_view value) {
  std::string address(TrimSpace(value));
  if (address.find("://") == std::string::npos) address = "http://" + address;
  auto u = ParseUrl(address);
  if (!u || u->host.empty()) return Fail(fmt::format("the proxy address in {} does not read as an address", name));
  u->scheme = ToLower(u->scheme);
  if (!OneOf(u->scheme, {"http", "https", "socks4", "socks4a", "socks5", "socks5h"})) {
    return Fail(fmt::format("the proxy address {} in {} is none of http, https, socks4, socks4a, socks5 or socks5h",
                            Quote(Shown(*u)), name));
  }
  return ProxyChoice{.address = std::move(address),
                     .has_login = !u->user.empty(),
                     .shown = Shown(*u),
                     .origin = fmt::format("from {}", name)};
}

}  // namespace

Result<std::string> NormalizeProxyAddress(std::string_view text) {
  const std::string_view t = TrimSpace(text);
  // Empty is a valid result: ChooseProxy takes an empty address as leave to use the environment.
  if (t.empty()) return std::string();
  const auto wrong_scheme = [] { return Fail(fmt::format("The proxy address must begin with {}", kSettingSchemes)); };
  if (t.find("://") == std::string_view::npos) return wrong_scheme();
  auto u = ParseUrl(t);
  if (!u || u->host.empty()) return Fail(fmt::format("The proxy address {} does not read as an address", Quote(t)));
  u->scheme = ToLower(u->scheme);
  if (!OneOf(u->scheme, {"http", "https", "socks5"})) return wrong_scheme();
  if (!u->user.empty() || !u->password.empty()) {
    return Fail("The proxy's user name and password go in their own fields, not in its address");
  }
  if ((!u->path.empty() && u->path != "/") || !u->query.empty() || !u->fragment.empty()) {
    return Fail("The proxy address is a host and a port, without a path");
  }
  u->host = ToLower(u->host);
  return Shown(*u);
}

Result<ProxyChoice> ChooseProxy(std::string_view url, const ProxySetting& setting, const EnvLookup& env) {
  if (!setting.address.empty()) {
    return ProxyChoice{.address = setting.address,
                       .user = setting.user,
                       .password = setting.password,
                       .has_login = !setting.user.empty(),
                       .shown = setting.address,
                       .origin = setting.origin};
  }
  const size_t colon = url.find("://");
  // Without "://" the scheme is empty, which leaves only the two all_proxy names to try.
  const std::string scheme = ToLower(url.substr(0, colon == std::string_view::npos ? 0 : colon));
  std::vector<std::string_view> names;
  if (scheme == "https") names = {"https_proxy", "HTTPS_PROXY"};
  if (scheme == "http") {
    names = {"http_proxy"};
    if (!env("REQUEST_METHOD")) names.push_back("HTTP_PROXY");
  }
  names.insert(names.end(), {"all_proxy", "ALL_PROXY"});
  for (const std::string_view name : names) {
    const std::optional<std::string> value = env(name);
    // A blank value counts as unset, so a blank https_proxy still lets HTTPS_PROXY or all_proxy
    // apply.
    if (!value || TrimSpace(*value).empty()) continue;
    auto choice = FromEnvironment(name, *value);
    // A malformed value ends the search with its error; later names are not tried, so the mistake
    // is not hidden by another proxy.
    if (!choice) return choice;
    // NO_PROXY counts only when no_proxy is unset; a no_proxy that is set but empty still wins.
    choice->no_proxy = env("no_proxy").value_or(env("NO_PROXY").value_or(""));
    return choice;
  }
  return ProxyChoice{};
}

namespace {

// Every name ChooseProxy asks for must be listed here, since a name left out of the snapshot looks
// unset to it.
constexpr std::array kEnvironmentNames = {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY",    "all_proxy",
                                          "ALL_PROXY",   "no_proxy",    "NO_PROXY",   "REQUEST_METHOD"};

class ProcessProxy {
 public:
  void Set(ProxySetting setting) {
    MutexLock lock(mu_);
    setting_ = std::move(setting);
    ReadEnvironment();
  }

  Result<ProxyChoice> For(std::string_view url) {
    ProxySetting setting;
    std::map<std::string, std::string, std::less<>> env;
    {
      // The lock covers only the copying, so addresses are parsed without holding up other
      // threads, and setting and environment come from the same moment.
      MutexLock lock(mu_);
      if (!read_) ReadEnvironment();
      setting = setting_;
      env = env_;
    }
    return ChooseProxy(url, setting, [&env](std::string_view name) -> std::optional<std::string> {
      auto it = env.find(name);
      return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
    });
  }

 private:
  void ReadEnvironment() REQUIRES(mu_) {
    // Clearing first drops variables that have been unset since the last read.
    env_.clear();
    for (const char* name : kEnvironmentNames) {
      if (const char* v = std::getenv(name); v != nullptr) env_[name] = v;
    }
    read_ = true;
  }

  Mutex mu_;
  ProxySetting setting_ GUARDED_BY(mu_);
  std::map<std::string, std::string, std::less<>> env_ GUARDED_BY(mu_);
  bool read_ GUARDED_BY(mu_) = false;
};

ProcessProxy& TheProxy() {
  static ProcessProxy proxy;
  return proxy;
}

}  // namespace

void SetProxy(ProxySetting setting) { TheProxy().Set(std::move(setting)); }

Result<ProxyChoice> CurrentProxy(std::string_view url) { return TheProxy().For(url); }

}  // namespace orv::net
