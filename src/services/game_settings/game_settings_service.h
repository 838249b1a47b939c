// The pages' entry to the user's game settings; the install service reads
// them at the start of every install. The proxy applies to every request of
// the launcher as soon as it is saved.
#pragma once

#include <string>

#include "base/error.h"
#include "game/game_settings_store.h"
#include "platform/credentials/credential_store.h"

namespace orv {

class GameSettingsService {
 public:
  explicit GameSettingsService(game::GameSettingsStore& store, CredentialStore& credentials = SystemCredentialStore())
      : store_(store), credentials_(credentials) {}

  game::GameSettings GetGameSettings();
  // Refuses values out of range with a text the pages show as it is.
  Status SaveGameSettings(const game::GameSettings& settings);

  // The proxy's stored user name and whether a password is stored; nothing
  // (and no look in the credential store) while no proxy is set.
  Result<game::ProxyLogin> GetProxyLogin();
  // Keeps the proxy's user name and password in the credential store (see
  // game::SaveProxyLogin for empty values) and uses them from the next request.
  Status SaveProxyLogin(const std::string& user, const std::string& password);

  // Makes the stored proxy the one of every request; at start, before the
  // first.
  void ApplyProxy();

 private:
  game::GameSettingsStore& store_;
  CredentialStore& credentials_;
};

}  // namespace orv
