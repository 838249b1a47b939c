/*
 * Builds each repair step as a command interpreter call whose arguments are one parameter text,
 * and runs it through the elevator; when that text cannot be built, the caller gets the error and
 * no step.
 */
#include <cstdlib>

#include "base/fs.h"
#include "installer/elevated_steps.h"
#include "installer/windows_commands.h"
#include "platform/system/elevation.h"

namespace orv::installer {

namespace {

// An unset or empty windir falls back to C:\Windows.
std::string Interpreter() {
  const char* windir = std::getenv("windir");
  return WindowsCommandInterpreter(windir != nullptr && *windir != '\0' ? windir : "C:\\Windows");
}

// Back-slashes, as the interpreter's own commands expect them.
std::string Native(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

}  // namespace

std::string DescribeStep(const ElevatedStep& step) { return step.program + " " + step.parameters; }

Result<int> RunElevatedStep(const ElevatedStep& step, const std::string& elevator) {
  // Only the parameter text is handed on; a step's args would be ignored here.
  return RunElevatedCommand(
      {.program = step.program, .parameters = step.parameters, .working_dir = step.working_dir, .show_window = false},
      elevator);
}

Result<ElevatedStep> MkdirStep(const std::string& path, const std::string& report_path,
                               const std::string& working_dir) {
  // Both paths are converted first, so C:/Games/x enters the text as C:\Games\x.
  auto parameters = WindowsMkdirParameters(Native(path), Native(report_path));
  if (!parameters) return Fail(parameters.error());
  return ElevatedStep{.program = Interpreter(), .parameters = *parameters, .working_dir = working_dir};
}

FolderGrant InstallFolderGrant() {
  return {.rights = std::string(kInstallFolderRights), .principals = kInstallFolderPrincipals};
}

Result<ElevatedStep> GrantStep(const std::string& path, const std::string& rights,
                               const std::vector<std::string>& principals) {
  auto parameters = WindowsIcaclsManyParameters(Native(path), rights, principals);
  if (!parameters) return Fail(parameters.error());
  auto dir = CurrentDir();
  // An unreadable current folder is no error: the empty text stands for this process's own folder.
  return ElevatedStep{.program = Interpreter(), .parameters = *parameters, .working_dir = dir.value_or("")};
}

}  // namespace orv::installer
