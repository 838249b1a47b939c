// What the pages read about configured branches: the stored records and the
// product version of an installed branch's game.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "game/config_store.h"

namespace orv {

class GameBranchService {
 public:
  explicit GameBranchService(game::ConfigStore& store = game::DefaultConfigStore()) : store_(store) {}

  Result<std::vector<game::BranchConfig>> ListConfiguredBranches(const std::string& app_id);
  Result<game::BranchConfig> GetBranchConfig(const std::string& app_id, const std::string& branch);
  // The product version of the default start profile's executable.
  Result<std::string> GetExeProductVersion(const std::string& app_id, const std::string& branch);

 private:
  game::ConfigStore& store_;
};

}  // namespace orv
