// Runs a program as a child process with its standard output and error
// captured in files of a folder, and waits for it.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

// A child whose standard input and output are pipes held by the test.
struct PipedChild {
  pid_t pid = -1;
  UniqueFd to_child;    // its standard input
  UniqueFd from_child;  // its standard output
};

// Starts argv[0] with those pipes; `env` empty means this process's
// environment. pid is -1 when it could not be started.
inline PipedChild StartPiped(std::vector<std::string> argv_strings, std::vector<std::string> env_strings = {}) {
  PipedChild child;
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return child;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return child;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  std::vector<char*> argv, env;
  for (auto& a : argv_strings) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env_strings) env.push_back(e.data());
  env.push_back(nullptr);
  if (::posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), env_strings.empty() ? environ : env.data()) !=
      0) {
    child.pid = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  child.to_child = UniqueFd(in[1]);
  child.from_child = UniqueFd(out[0]);
  return child;
}

inline ProcessRun RunProcess(const std::string& capture_dir, std::vector<std::string> argv_strings) {
  return WaitProcess(StartProcess(capture_dir, std::move(argv_strings)), capture_dir);
}

}  // namespace orv
