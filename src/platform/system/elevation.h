// Running with administrator rights: whether this process has them, and
// running a program with them after the system's consent prompt.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace orv {

// True when the process runs with administrator rights (effective uid 0).
bool IsElevated();

// The parameter text handed to the elevated program on systems that take one
// command line: every argument in double quotes, separated by single spaces;
// quotes inside an argument are not escaped.
std::string BuildRunAsParameters(const std::vector<std::string>& args);

// Starts this program again with administrator rights and waits for it. A
// declined prompt fails with the portable "cancelled by the user" code; a
// non-zero exit with "elevated process failed with exit code %d".
Status RunAsAdmin(const std::vector<std::string>& args);

// The same for any program. `elevator` is the program that asks for consent
// and grants the rights (pkexec); tests pass a stand-in.
Status RunElevated(const std::string& program, const std::vector<std::string>& args,
                   const std::string& elevator = "pkexec");

// Runs `program` through the consent program and returns its exit status
// (128 + signal number when a signal ended it). A dismissed prompt fails with
// the portable "cancelled by the user" code.
Result<int> RunElevatedForExitCode(const std::string& program, const std::vector<std::string>& args,
                                   const std::string& elevator = "pkexec");

}  // namespace orv
