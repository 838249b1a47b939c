/*
 * Starts children with CreateProcessW, passing their standard streams as inheritable handles to
 * files or pipes. StartProcess and StartPiped prepare those handles and the environment, hand both
 * to Start, and then close the child's ends in this process. The ChildProcess that comes back owns
 * the process handle, through which Wait, Poll and Kill work; Terminate goes by the process id
 * instead. As on the other system, the first exit code seen is kept in code_ and answers later
 * calls.
 */
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <utility>

#include "base/windows_text.h"
#include "platform/system/process.h"
#include "test_util/process.h"

namespace orv {

namespace {

// What a killed child exits with, told apart from its own exit statuses.
constexpr UINT kKilledCode = 0xDEAD;

// TRUE in the attributes makes the handle inheritable. The sharing flags let the test open the
// file while the child still writes to it.
HANDLE Inheritable(const std::string& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return ::CreateFileW(Utf8ToWide(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa,
                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Starts a child with the three handles as its standard streams.
ChildProcess Start(std::vector<std::string> argv, HANDLE in, HANDLE out, HANDLE err, const std::wstring* env) {
  // Kept in a non-const string because CreateProcessW may write into the command line it is given.
  std::wstring command = Utf8ToWide(WindowsCommandLine(argv));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in;
  si.hStdOutput = out;
  si.hStdError = err;
  PROCESS_INFORMATION pi{};
  const std::wstring program = Utf8ToWide(argv[0]);
  // Handle inheritance must be on for the three streams to reach the child. The new process group
  // has the child's id as its own, which is what lets Terminate address it alone.
  if (!::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE,
                        CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT,
                        env != nullptr ? const_cast<wchar_t*>(env->c_str()) : nullptr, nullptr, &si, &pi)) {
    return {};
  }
  ::CloseHandle(pi.hThread);
  // The process handle passes to the ChildProcess, which closes it; the thread handle is not
  // needed.
  return {static_cast<int>(pi.dwProcessId), pi.hProcess};
}

}  // namespace

// Taking the handle out of the source leaves one owner, so it is closed once.
ChildProcess::ChildProcess(ChildProcess&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)), handle_(std::exchange(o.handle_, nullptr)), killed_(o.killed_), code_(o.code_) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& o) noexcept {
  // Without this test, assigning an object to itself would close the handle it is about to keep.
  if (this != &o) {
    if (handle_ != nullptr) ::CloseHandle(handle_);
    pid_ = std::exchange(o.pid_, -1);
    handle_ = std::exchange(o.handle_, nullptr);
    killed_ = o.killed_;
    code_ = o.code_;
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  if (handle_ != nullptr) ::CloseHandle(handle_);
}

int ChildProcess::Wait() {
  if (code_ || handle_ == nullptr) return code_.value_or(-1);
  ::WaitForSingleObject(handle_, INFINITE);
  // The process has ended by now, so Poll can fetch its code and store it.
  return Poll().value_or(-1);
}

std::optional<int> ChildProcess::Poll() {
  if (code_ || handle_ == nullptr) return code_;
  DWORD code = 0;
  if (!::GetExitCodeProcess(handle_, &code) || code == STILL_ACTIVE) return std::nullopt;
  // Both conditions are needed: a child killed here gives -1, while one that ended with 3 before
  // the kill took effect still gives 3.
  code_ = killed_ && code == kKilledCode ? -1 : static_cast<int>(code);
  return code_;
}

void ChildProcess::Kill() {
  if (handle_ == nullptr || code_) return;
  // Stays false when the call is refused, for instance because the process had already ended.
  killed_ = ::TerminateProcess(handle_, kKilledCode) != FALSE;
}

std::string ChildProcess::Terminate() {
  if (pid_ <= 0 || code_) return "not running";
  // Only a process sharing the caller's console can be sent one.
  if (!::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, static_cast<DWORD>(pid_))) {
    return "no console to send Ctrl-Break through (error " + std::to_string(::GetLastError()) + ")";
  }
  return {};
}

namespace {

// The block CreateProcessW takes: each "NAME=value" closed by a zero, and
// one more zero at the end.
std::wstring EnvironmentBlock(const std::vector<std::string>& env_strings) {
  // {"A=1", "B=2"} becomes A=1, zero, B=2, zero, zero.
  std::wstring env;
  for (const std::string& e : env_strings) env += Utf8ToWide(e) + L'\0';
  env += L'\0';
  return env;
}

}  // namespace

ChildProcess StartProcess(const std::string& capture_dir, std::vector<std::string> argv_strings,
                          std::vector<std::string> env_strings) {
  HANDLE out = Inheritable(capture_dir + "/.stdout", GENERIC_WRITE, CREATE_ALWAYS);
  HANDLE err = Inheritable(capture_dir + "/.stderr", GENERIC_WRITE, CREATE_ALWAYS);
  HANDLE in = Inheritable("NUL", GENERIC_READ, OPEN_EXISTING);
  ChildProcess child;
  // If one of the three cannot be opened nothing is started, and the empty child tells the caller
  // so.
  if (out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE && in != INVALID_HANDLE_VALUE) {
    const std::wstring env = EnvironmentBlock(env_strings);
    child = Start(std::move(argv_strings), in, out, err, env_strings.empty() ? nullptr : &env);
  }
  // The child holds its own inherited copies, so these are closed whether or not it started.
  for (HANDLE h : {in, out, err}) {
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
  return child;
}

PipedChild StartPiped(std::vector<std::string> argv_strings, std::vector<std::string> env_strings) {
  PipedChild child;
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE in_read = nullptr, in_write = nullptr, out_read = nullptr, out_write = nullptr;
  if (!::CreatePipe(&in_read, &in_write, &sa, 0)) return child;
  if (!::CreatePipe(&out_read, &out_write, &sa, 0)) {
    ::CloseHandle(in_read);
    ::CloseHandle(in_write);
    return child;
  }
  // The test's ends stay with the test.
  ::SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  // With its inherit flag cleared, the writing end of the input stays out of the child, which
  // would otherwise keep its own input open and never see it end.
  const std::wstring env = EnvironmentBlock(env_strings);
  // Errors are not captured here: the child writes them to the test's own standard error.
  child.process = Start(std::move(argv_strings), in_read, out_write, ::GetStdHandle(STD_ERROR_HANDLE),
                        env_strings.empty() ? nullptr : &env);
  child.pid = child.process ? child.process.Pid() : -1;
  ::CloseHandle(in_read);
  ::CloseHandle(out_write);
  // The descriptor takes over the handle, so closing it closes the pipe end. Binary mode keeps
  // line ends from being translated.
  child.to_child = UniqueFd(::_open_osfhandle(reinterpret_cast<intptr_t>(in_write), _O_WRONLY | _O_BINARY));
  child.from_child = UniqueFd(::_open_osfhandle(reinterpret_cast<intptr_t>(out_read), _O_RDONLY | _O_BINARY));
  return child;
}

void KillProcessId(int pid) {
  if (pid <= 0) return;
  // SYNCHRONIZE is the right the wait below needs, besides the one to terminate.
  HANDLE h = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (h == nullptr) return;
  ::TerminateProcess(h, kKilledCode);
  ::WaitForSingleObject(h, 5000);
  ::CloseHandle(h);
}

}  // namespace orv
