// Processes on Windows: CreateProcessW for starting, the Toolhelp snapshot
// and QueryFullProcessImageNameW for finding. Paths and arguments reach the
// system as UTF-16; paths come back with "/" as the separator.
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "base/fs.h"
#include "base/strings.h"
#include "base/windows_text.h"
#include "platform/system/process.h"

namespace orv {

namespace {

// Closes a handle of the system on every path.
class Handle {
 public:
  explicit Handle(HANDLE h = nullptr) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h_ != nullptr) ::CloseHandle(h_);
  }
  [[nodiscard]] HANDLE Get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  HANDLE h_;
};

std::string Slashes(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

// The executable of an open process, or the system's error.
Result<std::string> ImageOf(HANDLE process, ProcessId pid) {
  std::wstring buf(MAX_PATH, L'\0');
  while (true) {
    DWORD n = static_cast<DWORD>(buf.size());
    if (::QueryFullProcessImageNameW(process, 0, buf.data(), &n)) {
      buf.resize(n);
      return Slashes(WideToUtf8(buf));
    }
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || buf.size() > 32768) {
      return Fail(LastWindowsError("image of process", std::to_string(pid)));
    }
    buf.resize(buf.size() * 2);
  }
}

// The command line is handed over writable: CreateProcessW may change it.
Result<ProcessId> Create(const std::string& exe, const std::vector<std::string>& args, const std::string& working_dir,
                         DWORD flags, STARTUPINFOEXW* startup, bool inherit) {
  // The program's own name in Windows' spelling: some programs read their
  // command line themselves, and cmd.exe takes the "/c" of ".../cmd.exe" for
  // its switch.
  std::vector<std::string> argv{BackslashPath(exe)};
  argv.insert(argv.end(), args.begin(), args.end());
  std::wstring command = Utf8ToWide(WindowsCommandLine(argv));
  const std::wstring program = Utf8ToWide(exe);
  const std::wstring dir = Utf8ToWide(working_dir);
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, inherit ? TRUE : FALSE,
                        flags | CREATE_UNICODE_ENVIRONMENT, nullptr, dir.empty() ? nullptr : dir.c_str(),
                        &startup->StartupInfo, &info)) {
    return Fail(LastWindowsError("start", exe));
  }
  // Nothing waits on the process through these: it may outlive the launcher.
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  return static_cast<ProcessId>(info.dwProcessId);
}

// An inheritable copy of a stream for the child: the file layer's own
// descriptor, or this process's standard handle.
Result<HANDLE> InheritableStream(int fd, DWORD standard) {
  HANDLE source = fd >= 0 ? reinterpret_cast<HANDLE>(::_get_osfhandle(fd)) : ::GetStdHandle(standard);
  if (source == nullptr || source == INVALID_HANDLE_VALUE) return static_cast<HANDLE>(nullptr);
  HANDLE copy = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), source, ::GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
    return Fail(LastWindowsError("duplicate a stream for a child"));
  }
  return copy;
}

}  // namespace

Result<ProcessId> SpawnDetached(const std::string& exe, const std::vector<std::string>& args,
                                const std::string& working_dir) {
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(STARTUPINFOW);
  // No console and no handle of the launcher: the log copiers' pipes never
  // wait for it, and closing the launcher's console does not end it.
  return Create(exe, args, working_dir, DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, &startup, false);
}

Result<ProcessId> SpawnInSession(const std::string& exe, const std::vector<std::string>& args, ChildStreams streams) {
  HANDLE handles[3] = {};
  const auto close_all = [&] {
    for (HANDLE h : handles) {
      if (h != nullptr) ::CloseHandle(h);
    }
  };
  const int fds[3] = {streams.in, streams.out, streams.err};
  const DWORD standard[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  std::vector<HANDLE> inherited;
  for (int i = 0; i < 3; ++i) {
    auto h = InheritableStream(fds[i], standard[i]);
    if (!h) {
      close_all();
      return Fail(h.error());
    }
    handles[i] = *h;
    if (*h != nullptr && std::find(inherited.begin(), inherited.end(), *h) == inherited.end()) inherited.push_back(*h);
  }
  // Only these three reach the child, whatever else another thread has
  // made inheritable meanwhile.
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<uint8_t> attributes(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = handles[0];
  startup.StartupInfo.hStdOutput = handles[1];
  startup.StartupInfo.hStdError = handles[2];
  // A console program gets a console that is never shown: the launcher has
  // none to share, and a window popping up for a helper is noise.
  DWORD flags = CREATE_NEW_PROCESS_GROUP | CREATE_NO_WINDOW;
  bool listed = false;
  if (!inherited.empty() && ::InitializeProcThreadAttributeList(list, 1, 0, &size)) {
    listed = ::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                         inherited.size() * sizeof(HANDLE), nullptr, nullptr) != FALSE;
    if (listed) {
      startup.lpAttributeList = list;
      flags |= EXTENDED_STARTUPINFO_PRESENT;
    } else {
      ::DeleteProcThreadAttributeList(list);
    }
  }
  auto pid = Create(exe, args, "", flags, &startup, !inherited.empty());
  if (listed) ::DeleteProcThreadAttributeList(list);
  close_all();
  return pid;
}

bool IsNativeProgram(const std::string& path) {
  auto fd = OpenFile(path, O_RDONLY);
  if (!fd) return false;
  uint8_t dos[64] = {};
  if (!ReadAt(fd->Get(), dos, 0, path) || dos[0] != 'M' || dos[1] != 'Z') return false;
  const uint32_t lfanew = static_cast<uint32_t>(dos[0x3c]) | (static_cast<uint32_t>(dos[0x3d]) << 8) |
                          (static_cast<uint32_t>(dos[0x3e]) << 16) | (static_cast<uint32_t>(dos[0x3f]) << 24);
  // The signature and the file header's machine and characteristics.
  uint8_t head[24] = {};
  if (!ReadAt(fd->Get(), head, lfanew, path)) return false;
  if (head[0] != 'P' || head[1] != 'E' || head[2] != 0 || head[3] != 0) return false;
  const uint16_t machine = static_cast<uint16_t>(head[4] | (head[5] << 8));
  const uint16_t characteristics = static_cast<uint16_t>(head[22] | (head[23] << 8));
  constexpr uint16_t kAmd64 = 0x8664;
  constexpr uint16_t kExecutable = 0x0002;
  constexpr uint16_t kDll = 0x2000;
  return machine == kAmd64 && (characteristics & kExecutable) != 0 && (characteristics & kDll) == 0;
}

Result<std::string> FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  const char* pathext = std::getenv("PATHEXT");
  std::vector<std::string> endings{""};
  for (const std::string& e : Split(pathext != nullptr && *pathext != '\0' ? pathext : ".COM;.EXE;.BAT;.CMD", ";")) {
    if (!e.empty()) endings.push_back(e);
  }
  for (const std::string& dir : Split(path != nullptr ? path : "", ";")) {
    if (dir.empty()) continue;
    for (const std::string& ending : endings) {
      const std::string candidate = JoinPath(dir, name + ending);
      auto st = Stat(candidate);
      if (st && st->is_regular) return candidate;
    }
  }
  return Fail(Error::Wrap(name + ": not found on PATH", ErrNotExist));
}

Status OpenWithDesktop(const std::string& address) {
  const std::wstring wide = Utf8ToWide(address);
  // Above 32 means started; smaller values are the shell's error codes.
  const auto rc =
      reinterpret_cast<INT_PTR>(::ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (rc <= 32)
    return Fail(WindowsError(rc == SE_ERR_NOASSOC ? ERROR_NO_ASSOCIATION : ::GetLastError(), "open", address));
  return {};
}

Result<ProcessLookup> IsProcessRunningByPID(int32_t pid) {
  if (pid <= 0) return ProcessLookup{};
  Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
  if (!process) {
    // No such process: it ended, or never was.
    if (::GetLastError() == ERROR_INVALID_PARAMETER) return ProcessLookup{};
    return Fail(LastWindowsError("open process", std::to_string(pid)));
  }
  // A handle keeps an ended process's entry; only its exit code tells.
  DWORD code = 0;
  if (!::GetExitCodeProcess(process.Get(), &code)) return Fail(LastWindowsError("process", std::to_string(pid)));
  if (code != STILL_ACTIVE) return ProcessLookup{};
  auto exe = ImageOf(process.Get(), pid);
  if (!exe) return Fail(exe.error());
  return ProcessLookup{pid, *exe, true};
}

Result<std::vector<FoundProcessItem>> GetProcessesRunningAtPath(const std::string& folder) {
  Handle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return Fail(LastWindowsError("list processes"));
  const std::string prefix = ToLower(Slashes(folder));
  std::vector<FoundProcessItem> out;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot.Get(), &entry); more; more = ::Process32NextW(snapshot.Get(), &entry)) {
    const auto pid = static_cast<ProcessId>(entry.th32ProcessID);
    if (pid <= 0) continue;
    Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
    if (!process) continue;
    auto exe = ImageOf(process.Get(), pid);
    if (!exe) continue;
    if (ToLower(*exe).starts_with(prefix)) out.push_back({pid, *exe});
  }
  return out;
}

Result<std::vector<ProcessId>> GetProcessesNamed(const std::string& name) {
  Handle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return Fail(LastWindowsError("list processes"));
  const std::string wanted = ToLower(name);
  std::vector<ProcessId> out;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot.Get(), &entry); more; more = ::Process32NextW(snapshot.Get(), &entry)) {
    const auto pid = static_cast<ProcessId>(entry.th32ProcessID);
    if (pid > 0 && ToLower(WideToUtf8(entry.szExeFile)) == wanted) out.push_back(pid);
  }
  return out;
}

}  // namespace orv
