// The small scripts that swap the running launcher's file for the downloaded
// one once the launcher has exited, then start it with the same arguments.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace orv {

// The batch file of Windows builds: waits 3 s, removes a leftover old file,
// renames program -> old and update -> program, starts the program with the
// arguments, deletes the old file and itself. Paths use Windows separators.
std::string BuildSwapBatchScript(const std::string& program, const std::vector<std::string>& args);

// The POSIX shell script of this platform. It waits for process `pid` to end
// (30 s at most; it gives up and changes nothing when the launcher is still
// running then), swaps the files when `program`.update exists, starts
// `program` with `args`, and deletes the old file and itself. Every path and
// argument is single-quoted, so no text can change what the script runs.
std::string BuildSwapShellScript(int64_t pid, const std::string& program, const std::vector<std::string>& args);

// What differs between the systems in swapping in an update; each system's
// build has its own implementation.
struct SwapScript {
  std::string text;
  std::string_view suffix;  // of the script's file name: ".sh", ".bat"
};
// The swap script of this system for this process.
SwapScript BuildSwapScript(const std::string& program, const std::vector<std::string>& args);
// Starts the written script with this system's interpreter, in a session of
// its own so that it outlives the launcher; `out`/`err` take its output.
Status StartSwapScript(const std::string& path, int out, int err);
// The arguments this process was started with, without the program.
std::vector<std::string> OwnArguments();

// 'text' for a POSIX shell.
std::string ShellQuote(const std::string& text);

}  // namespace orv
