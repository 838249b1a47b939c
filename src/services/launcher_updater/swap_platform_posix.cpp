/*
 * Ties the swap to this process: its own pid is what the script waits for, /bin/sh runs the script
 * in a new session, and the arguments for the restart are read back from /proc.
 */
#include <unistd.h>

#include "base/fs.h"
#include "platform/system/process.h"
#include "services/launcher_updater/swap_script.h"

namespace orv {

SwapScript BuildSwapScript(const std::string& program, const std::vector<std::string>& args) {
  return {BuildSwapShellScript(::getpid(), program, args), ".sh"};
}

Status StartSwapScript(const std::string& path, int out, int err) {
  auto started = SpawnInSession("/bin/sh", {path}, {.out = out, .err = err});
  if (!started) return Fail(started.error());
  return {};
}

std::vector<std::string> OwnArguments() {
  std::vector<std::string> args;
  auto text = ReadFile("/proc/self/cmdline");
  if (!text) return args;
  size_t start = 0;
  while (start < text->size()) {
    // Every argument ends in a NUL, so "a\0\0b\0" yields "a", "" and "b": empty arguments keep
    // their place.
    const size_t end = text->find('\0', start);
    args.push_back(text->substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (!args.empty()) args.erase(args.begin());
  return args;
}

}  // namespace orv
