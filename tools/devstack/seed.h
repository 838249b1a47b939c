// The demo world every devstack starts from.
#pragma once

#include <string>

#include "devstack.h"
#include "world.h"

namespace orv::devstack {

inline constexpr int64_t kKrelonAppId = 1;
inline constexpr const char* kBetaBranchPassword = "krelon-beta";

struct SeedAccounts {
  Account player;
  Account staff;
};

// Publishers, the two demo accounts, the app "Krelon" with its add-ons and
// branches (without versions) and the running server sessions.
SeedAccounts SeedWorld(World& world);

// Registers the two demo versions from the folder made by EnsureDemoContent
// and points the branches at them: "main" at 1.0.0, "beta" and "internal" at 1.1.0.
Status SeedVersions(World& world, const std::string& demo_dir);

}  // namespace orv::devstack
