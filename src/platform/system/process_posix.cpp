#include <elf.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/fs.h"
#include "base/strings.h"
#include "platform/system/process.h"

extern char** environ;

namespace orv {

namespace {

// Sends the errno negated, so that the parent can tell it from a process id: ENOENT (2) travels as
// -2. Leaves with _exit, because exit would run the launcher's exit handlers and flush its copied
// buffers.
[[noreturn]] void ChildFail(int report_fd, int err) {
  // Only async-signal-safe calls between fork and exec.
  const int32_t code = -err;
  (void)!::write(report_fd, &code, sizeof code);
  ::_exit(127);
}

Result<std::string> ExecutableOf(int32_t pid) { return ReadLink("/proc/" + std::to_string(pid) + "/exe"); }

}  // namespace

Result<ProcessId> SpawnInSession(const std::string& exe, const std::vector<std::string>& args, ChildStreams streams) {
  std::vector<std::string> argv_strings{exe};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_strings) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A stream of -1 gets no action, so the child inherits this process's own.
  if (streams.in >= 0 && streams.in != STDIN_FILENO)
    posix_spawn_file_actions_adddup2(&actions, streams.in, STDIN_FILENO);
  if (streams.out >= 0 && streams.out != STDOUT_FILENO) {
    posix_spawn_file_actions_adddup2(&actions, streams.out, STDOUT_FILENO);
  }
  if (streams.err >= 0 && streams.err != STDERR_FILENO) {
    posix_spawn_file_actions_adddup2(&actions, streams.err, STDERR_FILENO);
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Signals this process blocks or handles are not the child's business.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // The mask and the default set above take effect only because their flags are named here.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, exe.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return Fail(SysError(rc, "start", exe));
  return pid;
}

Result<ProcessId> SpawnDetached(const std::string& exe, const std::vector<std::string>& args,
                                const std::string& working_dir) {
  // Everything the child needs is prepared before fork: after it, the child of
  // a threaded process may only make async-signal-safe calls.
  std::vector<std::string> argv_strings{exe};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return Fail(SysError(errno, "pipe"));
  UniqueFd read_end(report[0]), write_end(report[1]);
  const int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devnull < 0) return Fail(SysError(errno, "open", "/dev/null"));
  UniqueFd null_fd(devnull);

  const pid_t middle = ::fork();
  if (middle < 0) return Fail(SysError(errno, "fork"));
  if (middle == 0) {
    // The middle process starts the program in a new session and leaves at
    // once, so the program is adopted by the system and never becomes our zombie.
    if (::setsid() < 0) ChildFail(write_end.Get(), errno);
    // The second fork also means that the program is not the session's leader, so it cannot gain a
    // controlling terminal by opening one.
    const pid_t game = ::fork();
    if (game < 0) ChildFail(write_end.Get(), errno);
    if (game > 0) {
      const int32_t id = game;
      (void)!::write(write_end.Get(), &id, sizeof id);
      ::_exit(0);
    }
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    // Exec resets caught signals by itself but keeps ignored ones ignored, and the blocked mask
    // survives it too, so both are cleared by hand.
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD}) ::sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (::dup2(null_fd.Get(), 0) < 0 || ::dup2(null_fd.Get(), 1) < 0 || ::dup2(null_fd.Get(), 2) < 0) {
      ChildFail(write_end.Get(), errno);
    }
    // Done in the child so that the launcher's own folder stays as it is. A relative exe is
    // therefore looked up from working_dir.
    if (!working_dir.empty() && ::chdir(working_dir.c_str()) != 0) ChildFail(write_end.Get(), errno);
    ::execve(exe.c_str(), argv.data(), environ);
    ChildFail(write_end.Get(), errno);
  }
  // The parent must give up its own write end, or the second read below would wait forever after a
  // successful exec.
  write_end = UniqueFd();
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  // The middle process reports the program's id; a failed exec reports its
  // errno afterwards, and a successful one closes the pipe (close-on-exec).
  int32_t id = 0;
  // The middle process has ended, so its report is already in the pipe. Should the program's
  // failure arrive before the id, the negative number is read first and still ends in an error.
  if (::read(read_end.Get(), &id, sizeof id) != static_cast<ssize_t>(sizeof id)) {
    return Fail(SysError(ECHILD, "start", exe));
  }
  if (id < 0) return Fail(SysError(-id, "start", exe));
  int32_t failure = 0;
  ssize_t n;
  while ((n = ::read(read_end.Get(), &failure, sizeof failure)) < 0 && errno == EINTR) {
  }
  // With 4321 read first, end of file here (n is 0) returns 4321, while -13 becomes the error for
  // errno 13.
  if (n == static_cast<ssize_t>(sizeof failure) && failure < 0) return Fail(SysError(-failure, "start", exe));
  return static_cast<ProcessId>(id);
}

bool IsNativeProgram(const std::string& path) {
  // O_NOFOLLOW makes the answer false for a symbolic link, even one that leads to a program.
  auto fd = OpenFile(path, O_RDONLY | O_NOFOLLOW);
  if (!fd) return false;
  unsigned char head[EI_NIDENT + 4] = {};
  if (::pread(fd->Get(), head, sizeof head, 0) != static_cast<ssize_t>(sizeof head)) return false;
  if (std::memcmp(head, ELFMAG, SELFMAG) != 0) return false;
#if defined(__x86_64__)
  constexpr unsigned char kClass = ELFCLASS64;
  constexpr uint16_t kMachine = EM_X86_64;
#elif defined(__aarch64__)
  constexpr unsigned char kClass = ELFCLASS64;
  constexpr uint16_t kMachine = EM_AARCH64;
#else
#error "no native program check for this processor"
#endif
  const uint16_t type = static_cast<uint16_t>(head[EI_NIDENT] | (head[EI_NIDENT + 1] << 8));
  const uint16_t machine = static_cast<uint16_t>(head[EI_NIDENT + 2] | (head[EI_NIDENT + 3] << 8));
  // Position-independent executables carry ET_DYN, so both types pass. The byte order is checked
  // because type and machine were put together as little-endian.
  return head[EI_CLASS] == kClass && head[EI_DATA] == ELFDATA2LSB && (type == ET_EXEC || type == ET_DYN) &&
         machine == kMachine;
}

Result<std::string> FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  for (const std::string& dir :
       Split(path != nullptr && path[0] != '\0' ? path : "/usr/local/bin:/usr/bin:/bin", ":")) {
    // A shell reads an empty entry as the current folder; here it is passed over.
    if (dir.empty()) continue;
    const std::string candidate = JoinPath(dir, name);
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return Fail(Error::Wrap(fmt::format("{}: not found on PATH", name), ErrNotExist));
}

Status OpenWithDesktop(const std::string& address) {
  auto opener = FindProgram("xdg-open");
  if (!opener) return Fail(opener.error());
  // The address is one argument with no shell between, so it needs no quoting. Success means that
  // the opener started, not that it showed the address.
  auto pid = SpawnDetached(*opener, {address}, "");
  if (!pid) return Fail(pid.error());
  return {};
}

Result<ProcessLookup> IsProcessRunningByPID(int32_t pid) {
  if (pid <= 0) return ProcessLookup{};
  auto exe = ExecutableOf(pid);
  if (!exe) {
    // A process that ended (or never was) has no entry, and a zombie has no executable.
    if (exe.error().Is(ErrNotExist)) return ProcessLookup{};
    return Fail(exe.error());
  }
  return ProcessLookup{pid, *exe, true};
}

Result<std::vector<FoundProcessItem>> GetProcessesRunningAtPath(const std::string& folder) {
  auto entries = ReadDir("/proc");
  if (!entries) return Fail(entries.error());
  const std::string prefix = ToLower(folder);
  std::vector<FoundProcessItem> out;
  for (const auto& e : *entries) {
    auto pid = ParseInt32(e.name);
    if (!pid || *pid <= 0) continue;
    auto exe = ExecutableOf(*pid);
    // The process may have ended since the listing or belong to another user.
    if (!exe) continue;
    if (ToLower(*exe).starts_with(prefix)) out.push_back({*pid, *exe});
  }
  return out;
}

Result<std::vector<ProcessId>> GetProcessesNamed(const std::string& name) {
  auto entries = ReadDir("/proc");
  if (!entries) return Fail(entries.error());
  std::vector<ProcessId> out;
  for (const auto& e : *entries) {
    auto pid = ParseInt32(e.name);
    if (!pid || *pid <= 0) continue;
    // A process's folder belongs to the user it runs as.
    struct stat st {};
    if (::stat(fmt::format("/proc/{}", *pid).c_str(), &st) != 0 || st.st_uid != ::getuid()) continue;
    // "pid (name) state ...": the name may hold spaces and brackets itself.
    auto stat = ReadFile(fmt::format("/proc/{}/stat", *pid));
    if (!stat) continue;
    const size_t open = stat->find('(');
    const size_t close = stat->rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open || close + 2 >= stat->size()) continue;
    // An ended process waiting for its parent runs no more.
    const char state = (*stat)[close + 2];
    if (state != 'Z' && state != 'X' && stat->substr(open + 1, close - open - 1) == name) out.push_back(*pid);
  }
  return out;
}

}  // namespace orv
