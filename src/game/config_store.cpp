/*
 * Stores each game's branches in a JSON file and their passwords in the credential store.
 * getLocked joins the two on reading, and setLocked parts them again on writing. Both run with mu_
 * held and go through the session's password cache, which passwordLocked fills on first use. A
 * change reads the whole game record, edits one branch and writes the record back. The functions
 * at the end read the start configuration from an install folder, and GetDefaultStart leads from a
 * stored branch to its first profile.
 */
#include "game/config_store.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>

#include "base/app_info.h"
#include "base/fs.h"
#include "base/log.h"
#include "game/events.h"

namespace orv::game {

namespace {

// The key of a branch password in the credential store.
std::string PasswordKey(const std::string& app_id, const std::string& branch) {
  return fmt::format("branch-password:{}", BranchKey(app_id, branch));
}

// App ids name files; one that could name another folder is refused.
Status CheckAppId(const std::string& app_id) {
  // The id becomes part of a file name in GameFilePath: "../x" would give "games/../x.json", a
  // file outside the folder. A null character would end the path early in C calls.
  if (app_id.find('/') != std::string::npos || app_id.find('\\') != std::string::npos ||
      app_id.find('\0') != std::string::npos || app_id == "." || app_id == "..") {
    return Fail(Errorf("{}: {}", ErrInvalidAppId, app_id));
  }
  return {};
}

}  // namespace

ConfigStore::ConfigStore(std::string data_dir, CredentialStore& credentials, Bus& bus)
    : games_dir_(JoinPath(data_dir, "games")), credentials_(credentials), bus_(bus) {}

std::string ConfigStore::GameFilePath(const std::string& app_id) const { return games_dir_ + "/" + app_id + ".json"; }

Result<GameConfig> ConfigStore::getLocked(const std::string& app_id) {
  if (auto s = CheckAppId(app_id); !s) return Fail(s.error());
  GameConfig config;
  if (auto s = ReadJsonFile(GameFilePath(app_id), config); !s) {
    // A missing file gets its own kind, because SetBranchConfig answers it with a new record and
    // RemoveBranchConfig treats it as nothing to do.
    if (s.error().Is(ErrNotExist)) return Fail(ErrGameConfigNotFound);
    return Fail(s.error());
  }
  for (auto& [name, branch] : config.Branches) {
    // A password in the file comes from an older launcher: still honoured,
    // and moved to the credential store at the next write.
    if (!branch.BranchPassword.empty()) continue;
    // A password that could not be read stays empty here and the game is still returned. setLocked
    // later tells this case from a cleared password by read_failed.
    if (const CachedPassword& cached = passwordLocked(app_id, name); cached.value)
      branch.BranchPassword = *cached.value;
  }
  return config;
}

Status ConfigStore::setLocked(const std::string& app_id, const GameConfig& config) {
  // The app id is not checked for separators here; both callers have already passed it through
  // getLocked, which does that.
  if (app_id != config.AppID) return Fail(ErrAppIdMismatch);
  // Passwords are blanked in this copy only, so the caller's record keeps them and the file never
  // receives them.
  GameConfig on_disk = config;
  for (auto& [name, branch] : on_disk.Branches) {
    const std::string key = PasswordKey(app_id, name);
    CachedPassword& cached = passwordLocked(app_id, name);
    if (!branch.BranchPassword.empty()) {
      // An unchanged password costs no write to the credential store. After a failed read the
      // cached value is none, so a password given now differs from it, is stored, and clears
      // read_failed.
      if (cached.value != branch.BranchPassword) {
        // The credential store is written before the file. If it refuses, the file stays as it
        // was, and a password that so far existed only there is not lost.
        if (auto s = credentials_.Set(kAppId, key, branch.BranchPassword); !s) {
          return Fail(Errorf("failed to keep the branch password: {}", s.error()));
        }
        cached = CachedPassword{branch.BranchPassword, false};
      }
      branch.BranchPassword.clear();
    } else if (cached.read_failed) {
      // The password could not be read: an empty one here says nothing
      // about what the user wants, so the stored one stays.
      Logf("keeping the stored password of branch {}: it could not be read this session", name);
    } else if (cached.value) {
      // getLocked fills in the known passwords, so an empty one beside a cached value means that
      // the caller cleared it. If the deletion fails, the cached value stays, matching what the
      // credential store still holds; the save goes on either way.
      if (auto s = credentials_.Delete(kAppId, key); !s && !s.error().Is(ErrCredentialNotFound)) {
        Logf("removing the password of branch {} failed: {}", name, s.error().Message());
      } else {
        cached.value.reset();
      }
    }
  }
  return WriteJsonFile(GameFilePath(app_id), on_disk, true);
}

// Failures and missing passwords are cached as well as values, so a key is not asked for again
// while its entry exists. The returned reference survives later insertions, since a std::map does
// not move its entries, but not the erasure of its own key.
ConfigStore::CachedPassword& ConfigStore::passwordLocked(const std::string& app_id, const std::string& branch) {
  const std::string key = PasswordKey(app_id, branch);
  if (auto it = passwords_.find(key); it != passwords_.end()) return it->second;
  CachedPassword cached;
  if (auto secret = credentials_.Get(kAppId, key)) {
    cached.value = std::move(*secret);
  } else if (!secret.error().Is(ErrCredentialNotFound)) {
    cached.read_failed = true;
    Logf("reading the password of branch {} failed: {}", branch, secret.error().Message());
  }
  return passwords_.emplace(key, std::move(cached)).first->second;
}

Result<GameConfig> ConfigStore::Get(const std::string& app_id) {
  MutexLock lock(mu_);
  return getLocked(app_id);
}

// The folder is listed without the lock and each game is then read under its own, so the result is
// no snapshot: a game removed in between is left out. A folder that cannot be listed gives an
// empty result.
std::vector<GameConfig> ConfigStore::All() {
  std::vector<GameConfig> out;
  auto entries = ReadDir(games_dir_);
  if (!entries) return out;
  std::vector<std::string> names;
  for (const auto& e : *entries) {
    if (!e.is_dir && e.name.size() >= 5 && e.name.ends_with(".json")) names.push_back(e.name);
  }
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    // Cuts the five characters of ".json" to get the app id: "demo.json" has 9, so the first 4
    // remain, "demo".
    if (auto c = Get(name.substr(0, name.size() - 5)); c) out.push_back(std::move(*c));
  }
  return out;
}

Result<BranchConfig> ConfigStore::GetBranchConfig(const std::string& app_id, const std::string& branch) {
  auto config = Get(app_id);
  if (!config) return Fail(config.error());
  auto it = config->Branches.find(branch);
  if (it == config->Branches.end()) return Fail(ErrGameConfigBranchNotFound);
  return it->second;
}

Status ConfigStore::SetBranchConfig(const std::string& app_id, const BranchConfig& config) {
  // Never the bus under the store's lock: an install-success subscriber
  // reads the store while the bus is held, and the two would wait for each
  // other.
  MutexLock order(announce_mu_);
  {
    // Held from the read to the write; otherwise two callers storing different branches of one
    // game could each write back a record without the other's branch.
    MutexLock lock(mu_);
    auto current = getLocked(app_id);
    GameConfig game;
    if (current) {
      game = std::move(*current);
    } else if (current.error().Is(ErrGameConfigNotFound)) {
      // The first branch of a game starts a new record. It needs the app id, or setLocked would
      // refuse it as a mismatch.
      game.AppID = app_id;
    } else {
      return Fail(current.error());
    }
    game.Branches[config.BranchName] = config;
    if (auto s = setLocked(app_id, game); !s) return s;
  }
  // Reached only after a successful store, so a failed one is not announced. mu_ is free by now,
  // while announce_mu_ is still held.
  bus_.Publish(events::BranchConfigUpdated, BranchConfigUpdatedEventPayload{config});
  return {};
}

Status ConfigStore::RemoveBranchConfig(const std::string& app_id, const std::string& branch) {
  MutexLock lock(mu_);
  auto current = getLocked(app_id);
  if (!current) return current.error().Is(ErrGameConfigNotFound) ? Status{} : Fail(current.error());
  // An unknown branch returns before any password or file is touched.
  if (current->Branches.erase(branch) == 0) return {};
  const std::string key = PasswordKey(app_id, branch);
  if (auto s = credentials_.Delete(kAppId, key); !s && !s.error().Is(ErrCredentialNotFound)) {
    Logf("removing the password of branch {} failed: {}", branch, s.error().Message());
    // The deletion failed, so the password may still be stored. Dropping the cache entry makes the
    // next use ask the credential store again.
    passwords_.erase(key);
  } else {
    // The session's copy goes too, or a branch installed again would get the
    // forgotten password back.
    passwords_[key] = CachedPassword{};
  }
  if (current->Branches.empty()) return Remove(GameFilePath(app_id));
  return setLocked(app_id, *current);
}

// Built on the first call, which C++ makes safe between threads, and announcing on the global bus
// by default.
ConfigStore& DefaultConfigStore() {
  static ConfigStore store(GetAppDataPath(), SystemCredentialStore());
  return store;
}

Result<GameLauncherConfig> GetGameLauncherConfig(const std::string& install_dir) {
  static std::mutex mu;
  std::lock_guard lock(mu);
  std::string found;
  for (const std::string& candidate : {JoinPath(JoinPath(install_dir, "orvanta"), "orvanta-launcher.json"),
                                       JoinPath(install_dir, "orvanta-launcher.json")}) {
    auto st = Stat(candidate);
    // A candidate that exists but cannot be examined is chosen too, so that its error reaches the
    // caller instead of being hidden by the second location.
    if (st || !st.error().Is(ErrNotExist)) {
      found = candidate;
      break;
    }
  }
  if (found.empty()) return Fail(ErrGameLauncherConfigNotFound);
  GameLauncherConfig config;
  if (auto s = ReadJsonFile(found, config); !s) {
    // The file can vanish between Stat and this read; that counts as not found as well.
    if (s.error().Is(ErrNotExist)) return Fail(ErrGameLauncherConfigNotFound);
    return Fail(s.error());
  }
  return config;
}

Result<DefaultStart> GetDefaultStart(ConfigStore& store, const std::string& app_id, const std::string& branch) {
  auto config = store.GetBranchConfig(app_id, branch);
  if (!config) return Fail(config.error());
  if (config->InstallPath.empty()) return Fail("install path is not set");
  auto launcher = GetGameLauncherConfig(config->InstallPath);
  if (!launcher) return Fail(launcher.error());
  // front() below needs at least one profile.
  if (launcher->StartProfiles.empty()) return Fail("no start profiles found");
  return DefaultStart{config->InstallPath, launcher->StartProfiles.front()};
}

}  // namespace orv::game
