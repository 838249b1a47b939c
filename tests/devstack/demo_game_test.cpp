// The demo game records how it was started and runs until it is stopped.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#endif

#include <thread>

#include "base/fs.h"
#include "base/json.h"
#include "base/strings.h"
#include "devstack/demo_game/launch_record.h"
#include "test_util/temp_dir.h"

#ifndef _WIN32
extern char** environ;
#endif

namespace orv {
namespace {

using demo_game::LaunchRecord;

// The demo game as a child process with ORVANTA_DEMO_GAME_LOG set, stopped
// the way a user or the system asks a program to end.
class DemoGame {
 public:
  // The child is started right here. A failure shows only through Started(), so check that before
  // any other call.
  DemoGame(const std::string& log, const std::vector<std::string>& args);
  // Ends a child that is still running, so a test that stops early leaves no process behind.
  ~DemoGame();
  DemoGame(const DemoGame&) = delete;
  DemoGame& operator=(const DemoGame&) = delete;
  [[nodiscard]] bool Started() const;
  [[nodiscard]] int64_t Pid() const;
  // Asks without blocking. On POSIX the call that finds the child ended also collects its exit
  // status, so call Wait() first where the status matters.
  [[nodiscard]] bool Running();
  // Empty when the request went, else why it could not be sent.
  std::string RequestQuit();
  // The exit status; -1 when it did not exit normally.
  int Wait();

 private:
#ifdef _WIN32
  // A null hProcess means that no child was started.
  PROCESS_INFORMATION info_{};
#else
  // -1 means no child to act on: the start failed or Wait() has already collected it.
  pid_t pid_ = -1;
#endif
};

#ifdef _WIN32
// The first call measures and the second fills. The length is passed explicitly, so no terminating
// zero is counted in the result.
std::wstring Wide(const std::string& s) {
  std::wstring w(
      static_cast<size_t>(::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0)), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), static_cast<int>(w.size()));
  return w;
}

DemoGame::DemoGame(const std::string& log, const std::vector<std::string>& args) {
  ::SetEnvironmentVariableW(L"ORVANTA_DEMO_GAME_LOG", Wide(log).c_str());  // inherited
  // CreateProcessW gets no separate program name and takes it from this line, so a path with
  // spaces needs the quotes. It may also write to the buffer, hence a string of its own.
  std::wstring line = L"\"" + Wide(ORV_DEMO_GAME) + L"\"";
  for (const auto& a : args) line += L" \"" + Wide(a) + L"\"";  // none holds a quote
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // A group of its own: Ctrl-Break can be sent to it alone.
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NEW_PROCESS_GROUP, nullptr, nullptr,
                        &startup, &info_)) {
    info_ = {};
  }
}
DemoGame::~DemoGame() {
  if (info_.hProcess == nullptr) return;
  // Both handles must be closed as well: ending the process does not release them.
  if (Running()) ::TerminateProcess(info_.hProcess, 1);
  ::CloseHandle(info_.hThread);
  ::CloseHandle(info_.hProcess);
}
bool DemoGame::Started() const { return info_.hProcess != nullptr; }
int64_t DemoGame::Pid() const { return info_.dwProcessId; }
bool DemoGame::Running() { return ::WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT; }
std::string DemoGame::RequestQuit() {
  // The process ID doubles as the group ID because the child was created as the head of a new
  // group.
  if (::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, info_.dwProcessId)) return {};
  return "no console to send Ctrl-Break through (error " + std::to_string(::GetLastError()) + ")";
}
int DemoGame::Wait() {
  // Waits 30 seconds at most, so a child that ignores the request gives -1 instead of hanging the
  // test.
  if (::WaitForSingleObject(info_.hProcess, 30'000) != WAIT_OBJECT_0) return -1;
  DWORD code = 0;
  return ::GetExitCodeProcess(info_.hProcess, &code) ? static_cast<int>(code) : -1;
}
#else
DemoGame::DemoGame(const std::string& log, const std::vector<std::string>& args) {
  // Owns the text that the pointers in env refer to. Those are taken only once this vector is
  // complete, since growing it could move the strings.
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  env_text.push_back("ORVANTA_DEMO_GAME_LOG=" + log);
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  // Both arrays must end in a null pointer, which is how posix_spawn finds their length.
  env.push_back(nullptr);
  std::vector<std::string> argv_text{ORV_DEMO_GAME};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  // posix_spawn returns the error number itself, and the pid is not reliable after a failure, so
  // it is set back to -1.
  if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), env.data()) != 0) pid_ = -1;
}
DemoGame::~DemoGame() {
  if (pid_ <= 0) return;
  // SIGKILL cannot be ignored, so the Wait() that follows ends, and it leaves no zombie.
  if (Running()) ::kill(pid_, SIGKILL);
  (void)Wait();
}
bool DemoGame::Started() const { return pid_ > 0; }
int64_t DemoGame::Pid() const { return pid_; }
bool DemoGame::Running() {
  int status = 0;
  // With WNOHANG, 0 means the child exists and has not ended yet.
  return pid_ > 0 && waitpid(pid_, &status, WNOHANG) == 0;
}
std::string DemoGame::RequestQuit() { return ::kill(pid_, SIGTERM) == 0 ? "" : "kill failed"; }
int DemoGame::Wait() {
  int status = 0;
  if (pid_ <= 0 || waitpid(pid_, &status, 0) != pid_) return -1;
  // Once collected, the number may be given to another process, so it is forgotten and the
  // destructor sends it no signal.
  pid_ = -1;
  // Death by a signal gives -1, so a game that merely dies of SIGTERM does not pass for a clean
  // exit.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
#endif

TEST(DemoGameTest, RecordsItsArgumentsAndRunsUntilTerminated) {
  TempDir tmp;
  const std::string log = JoinPath(tmp.Path(), "launch.jsonl");
  const std::vector<std::string> args{"-windowed", "with space", "-aicst=tok123"};

  // Both runs share one log: the second must find two lines, which shows that a start appends and
  // does not overwrite.
  for (int run = 1; run <= 2; ++run) {
    DemoGame game(log, args);
    ASSERT_TRUE(game.Started());
    // It keeps running once it has written its record.
    std::vector<std::string> lines;
    // Up to 500 looks 10 ms apart give the child about five seconds to write its line.
    for (int i = 0; i < 500 && static_cast<int>(lines.size()) < run; ++i) {
      // The whole file is read again each time, so lines from the previous look must go or they
      // would count twice.
      lines.clear();
      for (const auto& l : Split(ReadFile(log).value_or(""), "\n")) {
        if (!l.empty()) lines.push_back(l);
      }
      if (static_cast<int>(lines.size()) < run) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(static_cast<int>(lines.size()), run);
    EXPECT_TRUE(game.Running());
    // The last line belongs to this run; the pid check below confirms it.
    auto rec = DecodeJsonAs<LaunchRecord>(lines.back());
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->Args, args);
    EXPECT_EQ(rec->Pid, game.Pid());

    // The skip leaves the test function, and the destructor then ends the child.
    if (const std::string why = game.RequestQuit(); !why.empty()) GTEST_SKIP() << why;
    EXPECT_EQ(game.Wait(), 0);
  }
  auto info = Stat(log);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->mode & 0777, 0600U);  // it holds a session token
}

}  // namespace
}  // namespace orv
