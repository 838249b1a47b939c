// Processes: starting a program detached from the launcher, and finding
// running processes by id or by where their executable lies.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"

namespace orv {

// A process id of the system (pid_t on Linux, a DWORD on Windows).
using ProcessId = int32_t;

// Starts `exe` with `args` in a session of its own, in `working_dir`, with no
// standard input or output (all three on /dev/null; none on Windows, where it
// also has no console), and returns its process id. The launcher does not
// wait for it and leaves no zombie behind: the program is handed to the
// system's reaper, so it may outlive the launcher.
Result<ProcessId> SpawnDetached(const std::string& exe, const std::vector<std::string>& args,
                                const std::string& working_dir);

// Standard streams for a child: a descriptor of this process's file layer
// each, or -1 for this process's own.
struct ChildStreams {
  int in = -1;
  int out = -1;
  int err = -1;
};
// Starts `exe` with `args` in a session of its own (a terminal's signals and
// the launcher's end do not reach it; on Windows a process group of its own)
// with the given streams, no signal blocked and the default handling for the
// ones this process catches. The caller reaps it or lets it outlive this
// process.
Result<ProcessId> SpawnInSession(const std::string& exe, const std::vector<std::string>& args,
                                 ChildStreams streams = {});

// Whether the file's first bytes show a program of this platform (an ELF
// executable for this processor; on Windows a PE image for it), whatever its
// mode bits or name say.
bool IsNativeProgram(const std::string& path);

// The program `name` as found on $PATH (on Windows also with the endings of
// %PATHEXT%); ErrNotExist when it is nowhere.
Result<std::string> FindProgram(const std::string& name);

// Opens an address with the desktop's program for it (xdg-open; the shell's
// "open" on Windows), started like SpawnDetached: it holds none of the
// launcher's descriptors, so its output pipes (the log copiers) never wait
// for it.
Status OpenWithDesktop(const std::string& address);

struct FoundProcessItem {
  int32_t Pid = 0;
  std::string Exec;
};

struct ProcessLookup {
  int32_t pid = 0;
  std::string exec;
  bool running = false;
};
// A process that does not exist (or has already ended) gives running=false
// without error; other failures to read it are returned.
Result<ProcessLookup> IsProcessRunningByPID(int32_t pid);
// Processes whose lower-cased executable path begins with the lower-cased
// folder path; processes that cannot be read are skipped. On Windows both
// paths are compared with "/" as the separator, and Exec uses it.
Result<std::vector<FoundProcessItem>> GetProcessesRunningAtPath(const std::string& folder);

// This user's processes of the program named `name`: on Linux the process
// name the kernel keeps (the executable's file name, cut to 15 bytes), on
// Windows the executable's file name of any user's process, compared without
// regard to case.
// Processes that cannot be read are skipped.
Result<std::vector<ProcessId>> GetProcessesNamed(const std::string& name);

// The command line that hands `argv` to a Windows program unchanged: each
// argument quoted where it needs it, with backslashes and quotes escaped by
// the rules the C runtime's parser (CommandLineToArgvW) reads back.
std::string WindowsCommandLine(const std::vector<std::string>& argv);

}  // namespace orv
