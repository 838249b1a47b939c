// Elevation on Windows: the process token tells, and the shell's "runas"
// verb asks the user's consent before it starts a program.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cerrno>

#include "base/fs.h"
#include "base/windows_text.h"
#include "platform/system/elevation.h"

namespace orv {

namespace {

// The shell would cut a text at a zero character and run something else
// than was asked.
Result<std::wstring> Text(std::string_view what, const std::string& text) {
  if (text.find('\0') != std::string::npos) {
    return Fail(SysError(EINVAL, std::string(what) + " holds a zero character"));
  }
  return Utf8ToWide(text);
}

// The system's error of a failed start. Where the shell's attempt to show
// its own error box failed too, the last error tells of that box; the
// shell's code in hInstApp still tells what went wrong with the start.
DWORD ShellFailure(const SHELLEXECUTEINFOW& info) {
  const DWORD error = ::GetLastError();
  if (ErrnoOfWindowsError(error) != EIO) return error;
  switch (reinterpret_cast<INT_PTR>(info.hInstApp)) {
    case SE_ERR_FNF:
      return ERROR_FILE_NOT_FOUND;
    case SE_ERR_PNF:
      return ERROR_PATH_NOT_FOUND;
    case SE_ERR_ACCESSDENIED:
      return ERROR_ACCESS_DENIED;
    default:
      return error;
  }
}

}  // namespace

bool IsElevated() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  const BOOL ok = ::GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size);
  ::CloseHandle(token);
  return ok != FALSE && elevation.TokenIsElevated != 0;
}

Result<int> RunElevatedCommand(const ElevatedCommand& command, const std::string& verb) {
  auto wverb = Text("verb", verb);
  if (!wverb) return Fail(wverb.error());
  auto program = Text("program", command.program);
  if (!program) return Fail(program.error());
  auto parameters = Text("parameters", command.parameters);
  if (!parameters) return Fail(parameters.error());
  auto dir = Text("working folder", command.working_dir);
  if (!dir) return Fail(dir.error());

  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS;
  info.lpVerb = wverb->c_str();
  info.lpFile = program->c_str();
  info.lpParameters = parameters->c_str();
  info.lpDirectory = dir->empty() ? nullptr : dir->c_str();
  info.nShow = command.show_window ? SW_SHOW : SW_HIDE;
  // A declined prompt is ERROR_CANCELLED: the portable "cancelled by the user".
  if (!::ShellExecuteExW(&info)) return Fail(WindowsError(ShellFailure(info), "run elevated", command.program));
  if (info.hProcess == nullptr) return 0;
  DWORD code = 0;
  Result<int> out = 0;
  if (::WaitForSingleObject(info.hProcess, INFINITE) != WAIT_OBJECT_0) {
    out = Fail(LastWindowsError("wait for elevated process", command.program));
  } else if (!::GetExitCodeProcess(info.hProcess, &code)) {
    out = Fail(LastWindowsError("exit code of elevated process", command.program));
  } else {
    out = static_cast<int>(code);
  }
  ::CloseHandle(info.hProcess);
  return out;
}

Result<int> RunElevatedForExitCode(const std::string& program, const std::vector<std::string>& args,
                                   const std::string& elevator) {
  auto dir = CurrentDir();
  if (!dir) return Fail(dir.error());
  return RunElevatedCommand(
      {.program = program, .parameters = BuildRunAsParameters(args), .working_dir = *dir, .show_window = true},
      elevator);
}

}  // namespace orv
