/*
 * Keeps the game settings in one JSON file under the data folder, with ValidateGameSettings as the
 * gate in both directions. Save refuses settings that fail it, and Get falls back to defaults when
 * the file's contents fail it, so callers of Get receive usable values rather than an error. The
 * store holds only the path, so each Get reads the file again.
 */
#include "game/game_settings_store.h"

#include <fmt/format.h>

#include "base/app_info.h"
#include "base/fs.h"
#include "base/log.h"
#include "base/strings.h"
#include "net/proxy.h"

namespace orv::game {

// Stops at the first failed check, so one error is reported at a time. Zero passes for the speed
// limit and both thread counts.
Status ValidateGameSettings(const GameSettings& s) {
  if (s.MaxDownloadSpeedKbps < 0) return Fail("download speed limit must not be negative");
  if (s.DownloadThreads < 0) return Fail("download threads must not be negative");
  if (s.DownloadThreads > kMaxGameSettingsThreads) {
    return Fail(fmt::format("download threads must be at most {}", kMaxGameSettingsThreads));
  }
  if (s.UnpackerThreads < 0) return Fail("unpacker threads must not be negative");
  if (s.UnpackerThreads > kMaxGameSettingsThreads) {
    return Fail(fmt::format("unpacker threads must be at most {}", kMaxGameSettingsThreads));
  }
  if (s.WhileGameRuns != kWhileGameRunsKeep && s.WhileGameRuns != kWhileGameRunsLimit &&
      s.WhileGameRuns != kWhileGameRunsPause) {
    return Fail(fmt::format("while the game runs, downloads must be \"{}\", \"{}\" or \"{}\", not {}",
                            kWhileGameRunsKeep, kWhileGameRunsLimit, kWhileGameRunsPause, Quote(s.WhileGameRuns)));
  }
  // Checked whatever WhileGameRuns says, so a limit of 0 is refused even with "keep" or "pause"
  // behaviour.
  if (s.WhileGameRunsLimitKbps < 1) return Fail("the download limit while the game runs must be at least 1 kbit/s");
  if (auto proxy = net::NormalizeProxyAddress(s.Proxy); !proxy) return Fail(proxy.error());
  return {};
}

GameSettingsStore::GameSettingsStore(const std::string& data_dir) : path_(JoinPath(data_dir, kGameSettingsFileName)) {}

GameSettings GameSettingsStore::Get() const {
  GameSettings settings;
  auto read = ReadJsonFile(path_, settings);
  // No file yet is the normal first state, so it gives the defaults without logging.
  if (!read && read.error().Is(ErrNotExist)) return {};
  // Reusing `read` sends well-formed JSON with out-of-range values down the same path as a damaged
  // file.
  if (read) read = ValidateGameSettings(settings);
  if (!read) {
    // An edited or damaged file must not stop installs: they run with the
    // defaults until the settings are saved again.
    Logf("reading the game settings from {} failed, using the defaults: {}", path_, read.error().Message());
    return {};
  }
  return settings;
}

Status GameSettingsStore::Save(const GameSettings& settings) const {
  if (auto s = ValidateGameSettings(settings); !s) return s;
  GameSettings stored = settings;
  // Dereferencing needs no check because the validation above already normalized this same address
  // successfully.
  stored.Proxy = *net::NormalizeProxyAddress(settings.Proxy);
  return WriteJsonFile(path_, stored, true);
}

}  // namespace orv::game
