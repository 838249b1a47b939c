// The pages' entry to the user's game settings; the install service reads
// them at the start of every install.
#pragma once

#include "base/error.h"
#include "game/game_settings_store.h"

namespace orv {

class GameSettingsService {
 public:
  explicit GameSettingsService(game::GameSettingsStore& store) : store_(store) {}

  game::GameSettings GetGameSettings();
  // Refuses values out of range with a text the pages show as it is.
  Status SaveGameSettings(const game::GameSettings& settings);

 private:
  game::GameSettingsStore& store_;
};

}  // namespace orv
