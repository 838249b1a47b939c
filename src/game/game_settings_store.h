// The user's game settings: one file, "game-settings.json", in the launcher's
// data folder. What is stored is always valid: saving refuses values out of
// range, and a file that holds any gives the defaults.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "game/records.h"

namespace orv::game {

inline constexpr std::string_view kGameSettingsFileName = "game-settings.json";
inline constexpr int kMaxGameSettingsThreads = 64;

// No value may be negative, neither thread count above kMaxGameSettingsThreads,
// the proxy is empty or an address of the form net::NormalizeProxyAddress
// takes, the choice while a game runs must be one of the three and its limit
// at least 1; the error names the first value out of range.
Status ValidateGameSettings(const GameSettings& settings);

class GameSettingsStore {
 public:
  // `data_dir` is the launcher's data folder.
  explicit GameSettingsStore(const std::string& data_dir);

  // The stored settings; the defaults (GameSettings{}) when nothing is stored, and
  // also, with a log line, when the file cannot be read or holds no valid
  // settings.
  GameSettings Get() const;
  // Validates, then replaces the file at once, the proxy address in its one
  // form; a refused or failed save leaves the file as it was.
  Status Save(const GameSettings& settings) const;

  [[nodiscard]] const std::string& FilePath() const { return path_; }

 private:
  const std::string path_;
};

}  // namespace orv::game
