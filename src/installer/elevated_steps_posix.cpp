#include <fmt/format.h>
#include <unistd.h>

#include "installer/elevated_steps.h"
#include "platform/system/elevation.h"

namespace orv::installer {

std::string DescribeStep(const ElevatedStep& step) {
  std::string out = step.program;
  for (const auto& a : step.args) out += ' ' + a;
  return out;
}

Result<int> RunElevatedStep(const ElevatedStep& step, const std::string& elevator) {
  return RunElevatedForExitCode(step.program, step.args, elevator);
}

Result<ElevatedStep> MkdirStep(const std::string& path, const std::string& report_path,
                               const std::string& /*working_dir*/) {
  // Paths travel as arguments, never inside the command text.
  return ElevatedStep{.program = "/bin/sh",
                      .args = {"-c", "mkdir -p -- \"$1\" > \"$2\" 2>&1", "sh", path, report_path}};
}

FolderGrant InstallFolderGrant() {
  // The user running the launcher, applied to the whole tree below the
  // folder (what earlier runs created included) and, by default, to what is
  // created in it later.
  const std::string user = fmt::format("u:{}", ::getuid());
  return {.rights = "rwX", .principals = {user, "d:" + user}};
}

Result<ElevatedStep> GrantStep(const std::string& path, const std::string& rights,
                               const std::vector<std::string>& principals) {
  std::string all;
  for (const auto& p : principals) all += (all.empty() ? "" : ",") + p + ":" + rights;
  return ElevatedStep{.program = "setfacl", .args = {"-R", "-m", all, "--", path}};
}

}  // namespace orv::installer
