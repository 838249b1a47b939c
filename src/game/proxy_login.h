// The user name and password of the Game Settings proxy, kept in the
// credential store beside the saved sign-in, never in the settings file;
// and the proxy of the launcher's requests made from both.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "game/records.h"
#include "net/proxy.h"
#include "platform/credentials/credential_store.h"

namespace orv::game {

inline constexpr std::string_view kProxyUserKey = "proxy-user";
inline constexpr std::string_view kProxyPasswordKey = "proxy-password";

// What is stored; nothing stored is no failure.
Result<ProxyLogin> ReadProxyLogin(CredentialStore& credentials);

// Stores a user name and password. An empty user name removes both; an
// empty password keeps the stored one for the same user and removes it for
// another, since a password belongs to its user.
Status SaveProxyLogin(CredentialStore& credentials, std::string_view user, std::string_view password);

// The proxy setting of `settings` with its login. The credential store is
// asked only when an address is set; a login that cannot be read is left
// out with a log line (the proxy then says that it wants one).
net::ProxySetting ProxySettingOf(const GameSettings& settings, CredentialStore& credentials);

}  // namespace orv::game
