// The test process's own memory figures, the same on every system
// (process_memory_posix.cpp, process_memory_windows.cpp).
#pragma once

#include <cstdint>
#include <optional>

namespace orv {

struct ProcessMemory {
  int64_t peak_kb = 0;      // the most ever resident
  int64_t resident_kb = 0;  // resident now
};

// None when the system does not tell.
std::optional<ProcessMemory> ReadProcessMemory();

}  // namespace orv
