/*
 * Keeps the proxy's login as two separate entries in the credential store and joins it with the
 * proxy address for requests. Two helpers turn a missing entry into an empty string or a finished
 * removal, so callers see only real failures as errors. Reading and saving return such a failure,
 * while building the proxy setting logs it and goes on without the login.
 */
#include "game/proxy_login.h"

#include "base/app_info.h"
#include "base/log.h"
#include "base/strings.h"

namespace orv::game {

namespace {

// The value, or empty when nothing is stored.
Result<std::string> Stored(CredentialStore& credentials, std::string_view key) {
  auto v = credentials.Get(kAppId, key);
  if (!v && v.error().Is(ErrCredentialNotFound)) return std::string();
  return v;
}

Status Remove(CredentialStore& credentials, std::string_view key) {
  auto s = credentials.Delete(kAppId, key);
  if (!s && s.error().Is(ErrCredentialNotFound)) return {};
  return s;
}

}  // namespace

Result<ProxyLogin> ReadProxyLogin(CredentialStore& credentials) {
  auto user = Stored(credentials, kProxyUserKey);
  if (!user) return Fail(Error::Wrap("reading the proxy's user name failed: " + user.error().Message(), user.error()));
  auto password = Stored(credentials, kProxyPasswordKey);
  if (!password)
    return Fail(Error::Wrap("reading the proxy's password failed: " + password.error().Message(), password.error()));
  // The password itself stays here; an entry holding an empty one counts as none.
  return ProxyLogin{.User = std::move(*user), .HasPassword = !password->empty()};
}

Status SaveProxyLogin(CredentialStore& credentials, std::string_view user_text, std::string_view password) {
  // Only the user name is trimmed; spaces in a password are kept.
  const std::string_view user = TrimSpace(user_text);
  if (user.empty()) {
    // The password goes first, so a failure between the two steps cannot leave a password without
    // its user name.
    if (auto s = Remove(credentials, kProxyPasswordKey); !s) return s;
    return Remove(credentials, kProxyUserKey);
  }
  // Must be read before Set overwrites it: with "a" stored and no password given, " a " keeps the
  // stored password and "b" removes it.
  auto before = Stored(credentials, kProxyUserKey);
  if (!before)
    return Fail(Error::Wrap("reading the proxy's user name failed: " + before.error().Message(), before.error()));
  if (auto s = credentials.Set(kAppId, kProxyUserKey, user); !s) {
    return Fail(Error::Wrap("saving the proxy's user name failed: " + s.error().Message(), s.error()));
  }
  if (!password.empty()) {
    if (auto s = credentials.Set(kAppId, kProxyPasswordKey, password); !s) {
      return Fail(Error::Wrap("saving the proxy's password failed: " + s.error().Message(), s.error()));
    }
  } else if (*before != user) {
    return Remove(credentials, kProxyPasswordKey);
  }
  return {};
}

net::ProxySetting ProxySettingOf(const GameSettings& settings, CredentialStore& credentials) {
  net::ProxySetting out{.address = settings.Proxy, .origin = "set in Game Settings"};
  if (settings.Proxy.empty()) return out;
  auto user = Stored(credentials, kProxyUserKey);
  if (!user) {
    Logf("[GameSettings] the proxy's login cannot be read: {}", user.error().Message());
    return out;
  }
  if (user->empty()) return out;
  // A missing password reads as empty and still goes out with the user name; only a failed read
  // drops both.
  auto password = Stored(credentials, kProxyPasswordKey);
  if (!password) {
    Logf("[GameSettings] the proxy's password cannot be read: {}", password.error().Message());
    return out;
  }
  out.user = std::move(*user);
  out.password = std::move(*password);
  return out;
}

}  // namespace orv::game
