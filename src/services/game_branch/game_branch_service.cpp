/*
 * Forwards branch lookups to the configuration store and, for the version, goes from the default
 * start profile to the executable on disk.
 */
#include "services/game_branch/game_branch_service.h"

#include "base/fs.h"
#include "base/log.h"
#include "platform/system/pe_version.h"

namespace orv {

// A record without branches gives an empty list, not an error; the map's keys are dropped.
Result<std::vector<game::BranchConfig>> GameBranchService::ListConfiguredBranches(const std::string& app_id) {
  auto config = store_.Get(app_id);
  if (!config) return Fail(config.error());
  std::vector<game::BranchConfig> out;
  for (const auto& [name, branch] : config->Branches) out.push_back(branch);
  return out;
}

Result<game::BranchConfig> GameBranchService::GetBranchConfig(const std::string& app_id, const std::string& branch) {
  return store_.GetBranchConfig(app_id, branch);
}

// Install path "D:/G" and StartExec "a.exe" read "D:/G/a.exe". A failed profile lookup returns
// unlogged; a failed version read is also printed.
Result<std::string> GameBranchService::GetExeProductVersion(const std::string& app_id, const std::string& branch) {
  auto start = game::GetDefaultStart(store_, app_id, branch);
  if (!start) return Fail(start.error());
  auto version = GetProductVersion(JoinPath(start->InstallPath, start->Profile.StartExec));
  if (!version) {
    Printf("exe product version err: {}\n", version.error().Message());
    return Fail(version.error());
  }
  return version;
}

}  // namespace orv
