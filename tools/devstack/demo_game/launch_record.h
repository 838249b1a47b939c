// What the demo game writes for each start: one JSON line per start in its
// launch log. Tests read the log back to see how the launcher started it.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "base/fields.h"
#include "base/fs.h"
#include "base/json.h"
#include "base/strings.h"
#include "base/time.h"

namespace orv::demo_game {

struct LaunchRecord {
  std::vector<std::string> Args;
  int64_t Pid{};
  std::string Cwd;
  Timestamp Started;
};
constexpr auto Describe(std::type_identity<LaunchRecord>) {
  return record("LaunchRecord", field("args", &LaunchRecord::Args), field("pid", &LaunchRecord::Pid),
                field("cwd", &LaunchRecord::Cwd), field("started", &LaunchRecord::Started));
}

// Every complete record in the log; a missing log has none.
inline std::vector<LaunchRecord> ReadLaunchLog(const std::string& path) {
  std::vector<LaunchRecord> out;
  for (const auto& line : Split(ReadFile(path).value_or(""), "\n")) {
    if (auto r = DecodeJsonAs<LaunchRecord>(line)) out.push_back(*r);
  }
  return out;
}

}  // namespace orv::demo_game
