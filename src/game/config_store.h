// The per-user store of game and branch configurations: one JSON file per game
// in the data folder's "games" folder, branch passwords in the credential
// store, and the start configuration that ships inside an installed game.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/bus.h"
#include "base/error.h"
#include "base/sync.h"
#include "game/records.h"
#include "platform/credentials/credential_store.h"

namespace orv::game {

inline const Error ErrGameConfigNotFound = Error::Kind("game config not found");
inline const Error ErrGameConfigBranchNotFound = Error::Kind("game config branch not found");
inline const Error ErrGameLauncherConfigNotFound = Error::Kind("game launcher config not found");
inline const Error ErrAppIdMismatch = Error::Kind("the provided appID does not match the one in the config");
inline const Error ErrInvalidAppId = Error::Kind("invalid app id");

class ConfigStore {
 public:
  // `data_dir` is the launcher's data folder; the files live in its "games" folder.
  ConfigStore(std::string data_dir, CredentialStore& credentials, Bus& bus = GlobalBus());

  // The game's configuration; ErrGameConfigNotFound when it has no file.
  Result<GameConfig> Get(const std::string& app_id) EXCLUDES(mu_);
  // Every game with a readable file, in ascending order of file name.
  std::vector<GameConfig> All() EXCLUDES(mu_);
  Result<BranchConfig> GetBranchConfig(const std::string& app_id, const std::string& branch) EXCLUDES(mu_);
  // Stores the branch (replacing one of the same name) and announces it on the
  // bus. The announcement goes out after the store's lock is released:
  // subscribers of other bus events read the store while the bus is held.
  Status SetBranchConfig(const std::string& app_id, const BranchConfig& config) EXCLUDES(announce_mu_, mu_);
  // Forgets the branch and its password; the game's file goes with its last
  // branch. A branch that is not there is no error.
  Status RemoveBranchConfig(const std::string& app_id, const std::string& branch) EXCLUDES(mu_);

  [[nodiscard]] std::string GameFilePath(const std::string& app_id) const;

 private:
  Result<GameConfig> getLocked(const std::string& app_id) REQUIRES(mu_);
  Status setLocked(const std::string& app_id, const GameConfig& config) REQUIRES(mu_);

  // A branch password as the credential store gave it, read once a session:
  // the state polling reads branch records every 100 ms, and a locked
  // keyring must not prompt at every read.
  struct CachedPassword {
    std::optional<std::string> value;  // none: no password stored
    bool read_failed = false;          // unknown: never deleted on a save
  };
  CachedPassword& passwordLocked(const std::string& app_id, const std::string& branch) REQUIRES(mu_);

  const std::string games_dir_;
  CredentialStore& credentials_;
  Bus& bus_;
  // Taken before mu_ and held while a store is announced, so that
  // subscribers see the stores in the order they happened.
  Mutex announce_mu_ ACQUIRED_BEFORE(mu_);
  Mutex mu_;
  std::map<std::string, CachedPassword> passwords_ GUARDED_BY(mu_);  // by password key
};

// The store of this process: the launcher's data folder and the system's credential store.
ConfigStore& DefaultConfigStore();

// The start configuration of an install folder: "orvanta/orvanta-launcher.json",
// else "orvanta-launcher.json"; ErrGameLauncherConfigNotFound when neither is there.
Result<GameLauncherConfig> GetGameLauncherConfig(const std::string& install_dir);

// What starting an installed branch runs by default: the first start profile
// of its install folder.
struct DefaultStart {
  std::string InstallPath;
  StartProfile Profile;
};
Result<DefaultStart> GetDefaultStart(ConfigStore& store, const std::string& app_id, const std::string& branch);

}  // namespace orv::game
