#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include "base/fs.h"
#include "base/windows_text.h"
#include "platform/system/process.h"
#include "services/launcher_updater/swap_script.h"

namespace orv {

SwapScript BuildSwapScript(const std::string& program, const std::vector<std::string>& args) {
  // cmd.exe's "ren" and "del" read their paths themselves.
  return {BuildSwapBatchScript(BackslashPath(program), args), ".bat"};
}

// The interpreter gets a console of its own that is never shown: the
// script's "timeout" needs one, and the player should not see it.
Status StartSwapScript(const std::string& path, int out, int err) {
  auto cmd = FindProgram("cmd.exe");
  if (!cmd) return Fail(cmd.error());
  auto started = SpawnInSession(*cmd, {"/C", BackslashPath(path)}, {.out = out, .err = err});
  if (!started) return Fail(started.error());
  return {};
}

std::vector<std::string> OwnArguments() {
  std::vector<std::string> args;
  int count = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (argv == nullptr) return args;
  for (int i = 1; i < count; ++i) args.push_back(WideToUtf8(argv[i]));
  ::LocalFree(argv);
  return args;
}

}  // namespace orv
