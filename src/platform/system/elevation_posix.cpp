/*
 * Runs a program through the consent program, waits for it and turns the wait status into one
 * number. The elevator stands first in the argument list, then the program, then its arguments,
 * each as a separate string, so spaces or quotes in them need no escaping.
 */
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/system/elevation.h"

extern char** environ;

namespace orv {

namespace {
// What the consent program answers when the user dismissed its prompt.
constexpr int kElevatorDismissed = 126;
}  // namespace

bool IsElevated() { return ::geteuid() == 0; }

Result<int> RunElevatedForExitCode(const std::string& program, const std::vector<std::string>& args,
                                   const std::string& elevator) {
  std::vector<std::string> argv_strings{elevator, program};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, elevator.c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0) return Fail(SysError(rc, "start", elevator));
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Fail(SysError(errno, "wait for", elevator));
  }
  int code = 0;
  if (WIFEXITED(status)) {
    code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    // A program killed by SIGKILL (9) gives 137, as a shell would report it; one that exits with 3
    // gives 3.
    code = 128 + WTERMSIG(status);
  }
  if (code == kElevatorDismissed)
    return Fail(PortableError(kPortableCancelled, "The operation was canceled by the user."));
  return code;
}

}  // namespace orv
