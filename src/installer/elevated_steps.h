// The commands the install folder's repair runs with administrator rights,
// as each system words them: an argument list on Linux; on Windows the
// command interpreter's parameter text, fixed to the byte, and its working
// folder. One implementation per system (elevated_steps_posix.cpp,
// elevated_steps_windows.cpp); the steps' order and messages are shared.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace orv::installer {

struct ElevatedStep {
  std::string program;
  std::vector<std::string> args;  // Linux
  std::string parameters;         // Windows
  std::string working_dir;        // Windows; empty: this process's
};

// "program args" or "program parameters", for the log.
std::string DescribeStep(const ElevatedStep& step);
// Runs the step through the elevator and returns its exit code.
Result<int> RunElevatedStep(const ElevatedStep& step, const std::string& elevator);
// Creates `path` with its parents, the output going to the report file.
Result<ElevatedStep> MkdirStep(const std::string& path, const std::string& report_path, const std::string& working_dir);

// The grant that lets later runs and the game write without elevation.
struct FolderGrant {
  std::string rights;
  std::vector<std::string> principals;
};
FolderGrant InstallFolderGrant();
// Gives the principals the rights on the folder, in one command.
Result<ElevatedStep> GrantStep(const std::string& path, const std::string& rights,
                               const std::vector<std::string>& principals);

}  // namespace orv::installer
