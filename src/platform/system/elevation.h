// Running with administrator rights: whether this process has them, and
// running a program with them after the system's consent prompt.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace orv {

// What asks for the user's consent and grants the rights: the consent
// program on Linux, the shell's verb on Windows. Tests pass a stand-in.
#ifdef _WIN32
inline constexpr const char* kDefaultElevator = "runas";
#else
inline constexpr const char* kDefaultElevator = "pkexec";
#endif

// True when the process runs with administrator rights (effective uid 0; an
// elevated token on Windows).
bool IsElevated();

// The parameter text handed to the elevated program on systems that take one
// command line: every argument in double quotes, separated by single spaces;
// quotes inside an argument are not escaped.
std::string BuildRunAsParameters(const std::vector<std::string>& args);

// Starts this program again with administrator rights and waits for it. A
// declined prompt fails with the portable "cancelled by the user" code; a
// non-zero exit with "elevated process failed with exit code %d".
Status RunAsAdmin(const std::vector<std::string>& args);

// The same for any program, through `elevator`.
Status RunElevated(const std::string& program, const std::vector<std::string>& args,
                   const std::string& elevator = kDefaultElevator);

// Runs `program` through the elevator and returns its exit status (128 +
// signal number when a signal ended it). A dismissed prompt fails with the
// portable "cancelled by the user" code. On Windows the arguments travel as
// BuildRunAsParameters' text and the program starts in the current folder
// with its window shown.
Result<int> RunElevatedForExitCode(const std::string& program, const std::vector<std::string>& args,
                                   const std::string& elevator = kDefaultElevator);

#ifdef _WIN32
// A Windows program's start as the shell takes it: the parameter text is
// handed over as it is, for commands whose text is fixed to the byte.
struct ElevatedCommand {
  std::string program;
  std::string parameters;
  std::string working_dir;  // empty: this process's
  bool show_window = false;
};
// Runs the command through the shell's `verb` and waits for it without
// time limit; its exit code, or 0 when the shell handed back no process. A
// text with a zero character is refused before anything starts.
Result<int> RunElevatedCommand(const ElevatedCommand& command, const std::string& verb = kDefaultElevator);
#endif

}  // namespace orv
