/*
 * Hands the game settings through to the store and back; a failed save is logged and its error
 * still returned.
 */
#include "services/game_settings/game_settings_service.h"

#include "base/log.h"

namespace orv {

game::GameSettings GameSettingsService::GetGameSettings() { return store_.Get(); }

Status GameSettingsService::SaveGameSettings(const game::GameSettings& settings) {
  auto s = store_.Save(settings);
  if (!s) Logf("saving the game settings failed: {}", s.error().Message());
  return s;
}

}  // namespace orv
