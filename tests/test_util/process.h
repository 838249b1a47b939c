// Runs a program as a child process with its standard output and error
// captured in files of a folder, and waits for it.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "base/fs.h"

extern char** environ;

namespace orv {

struct ProcessRun {
  int code = -1;  // the exit status; -1 when it did not exit normally
  std::string out;
  std::string err;
};

// Starts the program without waiting for it; its output goes to files in
// `capture_dir`. -1 when it could not be started.
inline pid_t StartProcess(const std::string& capture_dir, std::vector<std::string> argv_strings) {
  std::vector<char*> argv;
  for (auto& a : argv_strings) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string out_path = capture_dir + "/.stdout";
  const std::string err_path = capture_dir + "/.stderr";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

inline ProcessRun WaitProcess(pid_t pid, const std::string& capture_dir) {
  ProcessRun r;
  if (pid > 0) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  r.out = ReadFile(capture_dir + "/.stdout").value_or("");
  r.err = ReadFile(capture_dir + "/.stderr").value_or("");
  return r;
}

inline ProcessRun RunProcess(const std::string& capture_dir, std::vector<std::string> argv_strings) {
  return WaitProcess(StartProcess(capture_dir, std::move(argv_strings)), capture_dir);
}

}  // namespace orv
