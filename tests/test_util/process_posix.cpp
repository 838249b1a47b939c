/*
 * Starts children with posix_spawn, their streams joined to files or pipes, and follows them by
 * process id. Wait and Poll collect the exit status through waitpid, which gives it only once, so
 * the first to get it stores it in code_. From then on the stored code answers, and Kill and
 * Terminate send nothing.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "test_util/process.h"

extern char** environ;

namespace orv {

// The source is left with pid -1, so it can no longer signal or wait for the child. No handle is
// moved, as none is used here.
ChildProcess::ChildProcess(ChildProcess&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)), killed_(o.killed_), code_(o.code_) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& o) noexcept {
  pid_ = std::exchange(o.pid_, -1);
  killed_ = o.killed_;
  code_ = o.code_;
  return *this;
}

ChildProcess::~ChildProcess() = default;

namespace {
int CodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
}  // namespace

int ChildProcess::Wait() {
  if (code_ || pid_ <= 0) return code_.value_or(-1);
  int status = 0;
  // A signal handled by the test can interrupt the wait, which is then begun again.
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  code_ = CodeOf(status);
  return *code_;
}

std::optional<int> ChildProcess::Poll() {
  if (code_ || pid_ <= 0) return code_;
  int status = 0;
  // With WNOHANG the call returns 0 while the child runs.
  if (::waitpid(pid_, &status, WNOHANG) != pid_) return std::nullopt;
  code_ = CodeOf(status);
  return code_;
}

void ChildProcess::Kill() {
  // Once the status is collected, the system may give the id to another process, so it must not be
  // signalled.
  if (pid_ > 0 && !code_) ::kill(pid_, SIGKILL);
}

std::string ChildProcess::Terminate() {
  if (pid_ <= 0 || code_) return "not running";
  if (::kill(pid_, SIGTERM) != 0) return std::string("kill: ") + std::strerror(errno);
  return {};
}

ChildProcess StartProcess(const std::string& capture_dir, std::vector<std::string> argv_strings,
                          std::vector<std::string> env_strings) {
  // The arrays point into the by-value string vectors, which must stay unchanged until the spawn
  // is done. Each array ends with a null pointer.
  std::vector<char*> argv, env;
  for (auto& a : argv_strings) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env_strings) env.push_back(e.data());
  env.push_back(nullptr);
  const std::string out_path = capture_dir + "/.stdout";
  const std::string err_path = capture_dir + "/.stderr";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), env_strings.empty() ? environ : env.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return {pid, nullptr};
}

PipedChild StartPiped(std::vector<std::string> argv_strings, std::vector<std::string> env_strings) {
  PipedChild child;
  int in[2], out[2];
  // Close-on-exec keeps the pipe ends out of children. A child that held in[1] itself would never
  // see the end of its input.
  if (::pipe2(in, O_CLOEXEC) != 0) return child;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return child;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicates made by dup2 do not carry close-on-exec, so just these two ends reach the
  // program.
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  std::vector<char*> argv, env;
  for (auto& a : argv_strings) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env_strings) env.push_back(e.data());
  env.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env_strings.empty() ? environ : env.data()) != 0) {
    pid = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  child.pid = pid;
  child.process = ChildProcess(pid, nullptr);
  // The test's ends are handed over even when the spawn failed, so UniqueFd closes them in either
  // case.
  child.to_child = UniqueFd(in[1]);
  child.from_child = UniqueFd(out[0]);
  return child;
}

void KillProcessId(int pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  // Not our child: the system reaps it; wait until it no longer runs.
  for (int i = 0; i < 500 && ::kill(pid, 0) == 0; ++i) {
    // A process that has ended but is not yet reaped still answers signal 0. Its state letter
    // follows the name's closing parenthesis, and Z marks such a process. At 10 ms a round, 500
    // rounds take about five seconds.
    if (ReadFile("/proc/" + std::to_string(pid) + "/stat").value_or("").find(") Z ") != std::string::npos) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace orv
