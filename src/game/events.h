// The bus event the configuration store announces; the view bridge forwards
// it to the pages in the JSON form of its field table.
#pragma once

#include "base/bus.h"
#include "game/records.h"

namespace orv {

// A branch configuration was stored.
struct BranchConfigUpdatedEventPayload {
  game::BranchConfig Config;
};
constexpr auto Describe(std::type_identity<BranchConfigUpdatedEventPayload>) {
  return record("BranchConfigUpdatedEventPayload", field("config", &BranchConfigUpdatedEventPayload::Config));
}

namespace events {

inline constexpr EventKey<BranchConfigUpdatedEventPayload> BranchConfigUpdated{"branch_config:updated"};

}  // namespace events

}  // namespace orv
