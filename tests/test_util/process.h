// Runs a program as a child process with its standard output and error
// captured in files of a folder, and waits for it; the same calls on every
// system (process_posix.cpp, process_windows.cpp).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/fs.h"

namespace orv {

struct ProcessRun {
  int code = -1;  // the exit status; -1 when it did not exit normally
  std::string out;
  std::string err;
};

// A child of the test. Letting go of it neither waits for it nor ends it.
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(int pid, void* handle) : pid_(pid), handle_(handle) {}
  ChildProcess(ChildProcess&& o) noexcept;
  ChildProcess& operator=(ChildProcess&& o) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  [[nodiscard]] int Pid() const { return pid_; }
  explicit operator bool() const { return pid_ > 0; }
  // Waits for its end: the exit status, -1 when it did not exit normally
  // (killed; on Linux also by another signal).
  int Wait();
  // The same once it has ended; nothing while it runs.
  std::optional<int> Poll();
  // Ends it at once (SIGKILL; TerminateProcess).
  void Kill();
  // Asks it to end (SIGTERM; Ctrl-Break to its process group); an empty
  // text when the request went, else why it could not be sent.
  std::string Terminate();

 private:
  int pid_ = -1;
  void* handle_ = nullptr;  // the process handle on Windows
  bool killed_ = false;
  std::optional<int> code_;
};

// Starts the program without waiting for it; its output goes to files in
// `capture_dir`, its input is empty (as on Windows). `env` empty means this process's
// environment. Empty when it could not be started.
ChildProcess StartProcess(const std::string& capture_dir, std::vector<std::string> argv_strings,
                          std::vector<std::string> env_strings = {});
ProcessRun WaitProcess(ChildProcess& child, const std::string& capture_dir);
inline ProcessRun RunProcess(const std::string& capture_dir, std::vector<std::string> argv_strings) {
  ChildProcess child = StartProcess(capture_dir, std::move(argv_strings));
  return WaitProcess(child, capture_dir);
}

// A child whose standard input and output are pipes held by the test.
struct PipedChild {
  int pid = -1;
  ChildProcess process;
  UniqueFd to_child;    // its standard input
  UniqueFd from_child;  // its standard output
};
// Starts argv[0] with those pipes; `env` empty means this process's
// environment. pid is -1 when it could not be started.
PipedChild StartPiped(std::vector<std::string> argv_strings, std::vector<std::string> env_strings = {});

// Ends a process the test did not start itself (one started detached) and
// waits, a few seconds at most, until it is gone.
void KillProcessId(int pid);

}  // namespace orv
