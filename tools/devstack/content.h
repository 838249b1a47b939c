// Published content on disk: packing a folder into chunk files plus
// "manifest.json" and "package.json", turning such a folder into a version
// record, and the cached demo content of the seed.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "world.h"

namespace orv::devstack {

struct PackRequest {
  std::string source_dir;
  std::string output_dir;
  std::string version_label;
  std::string package_id;
  bool encrypt = true;
  bool compress = true;
  int chunk_size_kb = 256;
};
Status PackVersion(const PackRequest& request);

// A version record for a packed folder; the id is left for the caller.
Result<VersionRecord> LoadPackedVersion(const std::string& dir, int64_t app_id, std::vector<std::string> tags,
                                        Timestamp created);

// The folder holding "tree-1", "tree-2" (the demo game's versions) and
// "pack-1", "pack-2" (their packed form), generated once per demo game
// program below `cache_root`. Processes that share a cache see either no
// folder or a complete one.
Result<std::string> EnsureDemoContent(const std::string& cache_root, const std::string& game_binary);

}  // namespace orv::devstack
