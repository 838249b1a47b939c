#include "services/game_settings/game_settings_service.h"

#include "base/log.h"
#include "game/proxy_login.h"

namespace orv {

game::GameSettings GameSettingsService::GetGameSettings() { return store_.Get(); }

Status GameSettingsService::SaveGameSettings(const game::GameSettings& settings) {
  auto s = store_.Save(settings);
  if (!s) {
    Logf("saving the game settings failed: {}", s.error().Message());
    return s;
  }
  ApplyProxy();
  return s;
}

Result<game::ProxyLogin> GameSettingsService::GetProxyLogin() {
  if (store_.Get().Proxy.empty()) return game::ProxyLogin{};
  return game::ReadProxyLogin(credentials_);
}

Status GameSettingsService::SaveProxyLogin(const std::string& user, const std::string& password) {
  auto s = game::SaveProxyLogin(credentials_, user, password);
  if (!s) {
    Logf("saving the proxy's login failed: {}", s.error().Message());
    return s;
  }
  ApplyProxy();
  return s;
}

void GameSettingsService::ApplyProxy() {
  const game::GameSettings settings = store_.Get();
  net::SetProxy(game::ProxySettingOf(settings, credentials_));
  Logf("[GameSettings] proxy: {}", settings.Proxy.empty() ? "the system's" : settings.Proxy);
}

}  // namespace orv
