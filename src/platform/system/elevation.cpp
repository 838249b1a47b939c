/*
 * Relaunches this executable, or runs a given program, with raised rights and reduces its exit
 * code to a Status.
 */
#include "platform/system/elevation.h"

#include <fmt/format.h>

#include "base/fs.h"

namespace orv {

std::string BuildRunAsParameters(const std::vector<std::string>& args) {
  std::string out;
  for (size_t i = 0; i < args.size(); ++i) {
    // The separator skips the first argument: a and b c become "a" "b c"; no arguments give an
    // empty string.
    if (i) out += ' ';
    out += '"' + args[i] + '"';
  }
  return out;
}

Status RunElevated(const std::string& program, const std::vector<std::string>& args, const std::string& elevator) {
  auto code = RunElevatedForExitCode(program, args, elevator);
  if (!code) return Fail(code.error());
  // Having no exit code keeps its own error above; a nonzero one fails here.
  if (*code != 0) return Fail(fmt::format("elevated process failed with exit code {}", *code));
  return {};
}

Status RunAsAdmin(const std::vector<std::string>& args) {
  auto self = ExecutablePath();
  if (!self) return Fail(self.error());
  return RunElevated(*self, args);
}

}  // namespace orv
