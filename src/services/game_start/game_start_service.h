// Starting an installed game branch: the executable and arguments of its
// start profile, an online client-session token as the last argument, the
// executable confined to the install folder, and the running process ids.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "api/api_client.h"
#include "base/error.h"
#include "base/sync.h"
#include "game/config_store.h"

namespace orv {

struct StartGameOptions {
  std::string ExecPath;  // relative to the install folder; empty: the default profile's
  std::vector<std::string> Args;
};
constexpr auto Describe(std::type_identity<StartGameOptions>) {
  return record("StartGameOptions", field("ExecPath", &StartGameOptions::ExecPath),
                field("Args", &StartGameOptions::Args));
}

class GameStartService {
 public:
  GameStartService(api::ApiClient& api, game::ConfigStore& store = game::DefaultConfigStore())
      : api_(api), store_(store) {}

  Status StartGame(const std::string& app_id, const std::string& branch);
  Status StartGameWithProfile(const std::string& app_id, const std::string& branch, const game::StartProfile& profile);
  Status StartGameWithOptions(const std::string& app_id, const std::string& branch, StartGameOptions options);
  Status SpawnGameProcess(const std::string& app_id, const std::string& branch, const std::string& exec,
                          const std::vector<std::string>& args);
  // The stored process id of the branch and whether there is one.
  std::pair<int32_t, bool> GetRunningPID(const std::string& app_id, const std::string& branch);
  void DeleteRunningPID(const std::string& app_id, const std::string& branch);

 private:
  // Who named the executable: the game's own start configuration, or a
  // caller (a deep link, a page) that may name any file of the folder.
  enum class ExecSource { kStartConfiguration, kCaller };
  Status startWithOptions(const std::string& app_id, const std::string& branch, StartGameOptions options,
                          ExecSource source);
  Status spawn(const std::string& app_id, const std::string& branch, const std::string& exec,
               const std::vector<std::string>& args, bool reserved, ExecSource source);

  api::ApiClient& api_;
  game::ConfigStore& store_;
  Mutex mu_;
  std::map<std::string, int32_t> runningPids_ GUARDED_BY(mu_);
  // Branches whose start is under way (token request, process creation), so
  // that two quick starts cannot launch two processes.
  std::set<std::string> starting_ GUARDED_BY(mu_);
};

// The executable `rel` inside `base`: joined, cleaned and with symbolic links
// resolved (the file must exist), then refused if it lies outside `base`.
Result<std::string> safePath(const std::string& base, const std::string& rel);

// The argument list as it may be logged: the session token masked.
std::vector<std::string> MaskSessionToken(std::vector<std::string> args);

}  // namespace orv
