/*
 * Takes the peak and current resident sizes from the kernel's status text for this process, and
 * gives none unless both were found.
 */
#include <fstream>
#include <string>

#include "base/strings.h"
#include "test_util/process_memory.h"

namespace orv {

std::optional<ProcessMemory> ReadProcessMemory() {
  std::ifstream in("/proc/self/status");
  int64_t peak = -1, resident = -1;
  // Lines such as "VmHWM:\t   12345 kB".
  for (std::string line; std::getline(in, line);) {
    const auto colon = line.find(':');
    if (colon == std::string::npos || !line.ends_with(" kB")) continue;
    const std::string key = line.substr(0, colon);
    // Cuts off the colon and the three characters of " kB": in the 18-character line above, with
    // the colon at 5, nine characters remain, "\t   12345".
    const auto value = ParseInt64(TrimSpace(line.substr(colon + 1, line.size() - colon - 4)));
    if (!value) continue;
    if (key == "VmHWM") peak = *value;
    if (key == "VmRSS") resident = *value;
  }
  if (peak < 0 || resident < 0) return std::nullopt;
  return ProcessMemory{peak, resident};
}

}  // namespace orv
