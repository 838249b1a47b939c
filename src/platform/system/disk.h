#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"

namespace orv {

// Bytes available to this user on the volume holding `path` (quotas and
// reserved blocks respected), not the volume's total free space.
Result<uint64_t> GetFreeSpace(const std::string& path);

}  // namespace orv
