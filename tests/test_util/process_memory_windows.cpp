/*
 * Reports the process's peak and current working set, turned from bytes into whole kilobytes.
 */
#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>

#include "test_util/process_memory.h"

namespace orv {

std::optional<ProcessMemory> ReadProcessMemory() {
  PROCESS_MEMORY_COUNTERS counters{};
  // The structure has to state its own size before the call.
  counters.cb = sizeof counters;
  if (!::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters)) return std::nullopt;
  return ProcessMemory{static_cast<int64_t>(counters.PeakWorkingSetSize / 1024),
                       static_cast<int64_t>(counters.WorkingSetSize / 1024)};
}

}  // namespace orv
