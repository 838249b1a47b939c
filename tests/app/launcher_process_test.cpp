// The launcher program itself, started as a player's desktop would start it,
// in a temporary home with its own user folders (XDG on Linux, the
// application-data folders on Windows).
#if defined(_WIN32) && !defined(NTDDI_VERSION)
// The pseudo console the console test types into came with Windows 10 1809.
#define NTDDI_VERSION 0x0A000006
#endif
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <set>
#include <thread>

#include "base/app_info.h"
#include "base/fs.h"
#include "base/strings.h"
#include "base/sync.h"
#include "shell/single_instance.h"
#include "shell/single_instance_peer.h"
#include "test_util/env.h"
#include "test_util/process.h"
#include "test_util/temp_dir.h"

#ifdef _WIN32
#include <windows.h>

#include "base/windows_text.h"
#include "platform/system/process.h"
#include "test_util/wine.h"
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// The C runtime of Windows declares it itself.
extern char** environ;
#endif

namespace orv {
namespace {

using namespace std::chrono_literals;

class LauncherProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(MkdirAll(Home() + "/run", 0700));
    ASSERT_TRUE(MkdirAll(Home() + "/temp", 0700));
    // This process looks for the single instance where the launcher will.
    for (const std::string& e : UserFolders()) {
      const size_t eq = e.find('=');
      SetEnv(e.substr(0, eq), e.substr(eq + 1));
    }
  }
  std::string Home() const { return tmp_.Path(); }
#ifdef _WIN32
  std::string ConfigDir() const { return Home() + "/AppData/Roaming"; }
  std::string Installed() const {
    return Home() + "/AppData/Local/Orvanta Industries/Orvanta Launcher/OrvantaLauncher.exe";
  }
  std::vector<std::string> UserFolders() const {
    // The temp folder too: an installed copy that uninstalls itself leaves
    // its file there.
    return {"APPDATA=" + ConfigDir(), "LOCALAPPDATA=" + Home() + "/AppData/Local", "USERPROFILE=" + Home(),
            "TEMP=" + Home() + "/temp", "TMP=" + Home() + "/temp"};
  }
#else
  std::string ConfigDir() const { return Home() + "/config"; }
  std::string Installed() const { return Home() + "/data/Orvanta Industries/Orvanta Launcher/orvanta-launcher"; }
  std::vector<std::string> UserFolders() const {
    return {"HOME=" + Home(), "XDG_RUNTIME_DIR=" + Home() + "/run", "XDG_CONFIG_HOME=" + ConfigDir(),
            "XDG_DATA_HOME=" + Home() + "/data", "XDG_CACHE_HOME=" + Home() + "/cache"};
  }
#endif
  std::string Logs() const { return ConfigDir() + "/Orvanta Industries/Orvanta Launcher/logs"; }

  // What the launcher starts with: on Linux only the user's folders, as a
  // desktop sets them; Windows programs also need the system's own
  // variables, so there this process's environment is the base.
  std::vector<std::string> Environment(const std::vector<std::string>& extra_env) const {
    std::vector<std::string> env;
#ifdef _WIN32
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
#else
    env.emplace_back("PATH=/usr/bin:/bin");
#endif
    for (const std::string& e : UserFolders()) env.push_back(e);
    env.emplace_back("ORVANTA_SHELL=headless");
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    // The last of a name wins (names without regard to case, as Windows
    // reads them; its hidden "=C:" entries are named with their "=").
    std::vector<std::string> kept;
    std::set<std::string> seen;
    for (auto e = env.rbegin(); e != env.rend(); ++e) {
      if (seen.insert(ToLower(e->substr(0, e->find('=', 1)))).second) kept.push_back(*e);
    }
    std::reverse(kept.begin(), kept.end());
    return kept;
  }

  // Runs the launcher with `args`; code -1 when it had to be killed after
  // `limit`. Its input is empty; its output is what it printed to the console.
  ProcessRun Run(const std::vector<std::string>& args, std::chrono::seconds limit = 30s,
                 const std::vector<std::string>& extra_env = {}) {
    std::vector<std::string> argv{program_};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess child = StartProcess(Home(), argv, Environment(extra_env));
    EXPECT_TRUE(child) << program_;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (child && !child.Poll() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    if (child && !child.Poll()) child.Kill();
    return WaitProcess(child, Home());
  }

  TempDir tmp_;
  std::string program_ = LAUNCHER_PATH;
};

TEST_F(LauncherProcessTest, ARunningLauncherThatDoesNotAnswerEndsTheStartWithStatus1) {
  // A launcher that hangs: it listens where later starts hand over and never answers.
  auto runtime_dir = shell::DefaultRuntimeDir();
  ASSERT_TRUE(runtime_dir) << runtime_dir.error().Message();
  const auto hung = shell::peer::ListenAndHang(shell::HandOverAddress(std::string(kAppId), *runtime_dir));
  ASSERT_NE(hung, nullptr);

  EXPECT_EQ(Run({"orvanta://launch/krelon"}).code, 1);
  // The log copiers wrote everything before the end.
  EXPECT_NE(ReadFile(Logs() + "/out.log").value_or("").find("the running launcher did not take the start"),
            std::string::npos)
      << ReadFile(Logs() + "/out.log").value_or("(no log)");
}

// Asking for the windowed desktop where there is none (Windows has no GTK;
// the test's Linux environment names no display) is a failed start that says why.
TEST_F(LauncherProcessTest, AWindowedDesktopThatCannotBeHadIsAFailedStartThatSaysWhy) {
  const ProcessRun r =
      Run({}, 30s, {"ORVANTA_SHELL=gtk", "DISPLAY=", "WAYLAND_DISPLAY=", "ORVANTA_NO_INSTALL_PROMPT=1"});
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  const std::string log = ReadFile(Logs() + "/out.log").value_or("");
#ifdef _WIN32
  EXPECT_NE(log.find("ORVANTA_SHELL=gtk: this Windows build has no GTK desktop; run with ORVANTA_SHELL=headless"),
            std::string::npos)
      << log;
#else
  EXPECT_NE(log.find("gtk: cannot open the display"), std::string::npos) << log;
#endif
}

// What a player does: run the downloaded file with --install, start the
// program where the menu entry (the Start menu's shortcut) leads, uninstall
// with it.
TEST_F(LauncherProcessTest, InstallAndUninstallInATemporaryHome) {
  const std::string installed = Installed();
  for (int round = 0; round < 2; ++round) {
    const ProcessRun r = Run({"--install"}, 30s, {"ORVANTA_INSTALL_NO_START=1"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
  }
  EXPECT_EQ(Stat(installed).value_or(FileInfo{}).size, Stat(LAUNCHER_PATH).value().size);
#ifdef _WIN32
  // The scheme is the user's own; the program's icon is inside it.
  wchar_t command[1024];
  DWORD size = sizeof command;
  ASSERT_EQ(::RegGetValueW(HKEY_CURRENT_USER, L"Software\\Classes\\orvanta\\shell\\open\\command", nullptr,
                           RRF_RT_REG_SZ, nullptr, command, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(WideToUtf8(command), "\"" + BackslashPath(installed) + "\" \"%1\"");
#else
  const std::string entry = Home() + "/data/applications/industries.orvanta.launcher.desktop";
  EXPECT_NE(ReadFile(entry).value_or("").find("Exec=\"" + installed + "\"\n"), std::string::npos);
  // The icons are the program's own artwork.
  EXPECT_TRUE(ReadFile(Home() + "/data/icons/hicolor/256x256/apps/industries.orvanta.launcher.png")
                  .value_or("")
                  .starts_with("\x89PNG"));
  if (std::system("command -v xdg-mime >/dev/null 2>&1") == 0) {
    const std::string out = Home() + "/xdg-mime.txt";
    ASSERT_EQ(std::system(("HOME='" + Home() + "' XDG_DATA_HOME='" + Home() + "/data' XDG_CONFIG_HOME='" + Home() +
                           "/config' xdg-mime query default x-scheme-handler/orvanta > '" + out + "'")
                              .c_str()),
              0);
    EXPECT_EQ(ReadFile(out).value_or(""), "orvanta-url-handler.desktop\n");
  }
#endif

  // The installed copy removes itself and what came with it.
  program_ = installed;
  const ProcessRun uninstall = Run({"--uninstall"});
  program_ = LAUNCHER_PATH;
  EXPECT_EQ(uninstall.code, 0) << uninstall.out;
  EXPECT_FALSE(Exists(installed).value_or(true)) << uninstall.out;
#ifdef _WIN32
  EXPECT_NE(uninstall.out.find("Removed HKEY_CURRENT_USER\\Software\\Classes\\orvanta\n"), std::string::npos)
      << uninstall.out;
  EXPECT_NE(uninstall.out.find("/Orvanta Launcher.lnk\n"), std::string::npos) << uninstall.out;
#else
  EXPECT_FALSE(Exists(entry).value_or(true));
  EXPECT_FALSE(Exists(Home() + "/data/applications/orvanta-url-handler.desktop").value_or(true));
#endif
  EXPECT_NE(uninstall.out.find("Your games and their data stay where they are"), std::string::npos) << uninstall.out;
}

#ifndef _WIN32
// Where no desktop is set (i3, sway, a plain X session), xdg-open opens links
// itself from the handler's desktop entry: the installed launcher gets the
// link and hands it to the running one, here this test.
TEST_F(LauncherProcessTest, XdgOpenWithoutADesktopBringsTheLinkToTheLauncher) {
  ASSERT_EQ(std::system("command -v xdg-open >/dev/null"), 0)
      << "xdg-open is missing: scripts/install-deps installs it";
  ASSERT_EQ(Run({"--install"}, 30s, {"ORVANTA_INSTALL_NO_START=1"}).code, 0);

  Mutex mu;
  CondVar arrived;
  std::vector<std::string> args;
  auto running = shell::SingleInstanceLock::Acquire(std::string(kAppId), Home() + "/run", {},
                                                    [&](const shell::SecondStart& start) {
                                                      MutexLock lock(mu);
                                                      args = start.Args;
                                                      arrived.NotifyAll();
                                                      return true;
                                                    });
  ASSERT_TRUE(running) << running.error().Message();
  ASSERT_EQ((*running)->GetOutcome(), shell::SingleInstanceLock::Outcome::kFirst);

  // Every program of the system but the desktops' own openers (gio among
  // them), so that xdg-open takes its generic way.
  const std::string bin = Home() + "/bin";
  ASSERT_TRUE(MkdirAll(bin, 0755));
  const std::set<std::string> openers = {"gio",       "gvfs-open", "gnome-open", "kde-open", "kde-open5",
                                         "kfmclient", "exo-open",  "mate-open",  "pcmanfm",  "qtxdg-mat"};
  for (const DirEntry& e : ReadDir("/usr/bin").value_or(std::vector<DirEntry>{})) {
    if (openers.contains(e.name)) continue;
    ASSERT_TRUE(MakeSymlink("/usr/bin/" + e.name, bin + "/" + e.name)) << e.name;
  }
  const std::string link = "orvanta://launch/krelon?branch=beta";
  // A display is named (the generic way asks for one) but none answers; no
  // session bus either.
  ChildProcess opener = StartProcess(
      Home(), {"/usr/bin/xdg-open", link},
      Environment({"PATH=" + bin, "DISPLAY=:79", "DBUS_SESSION_BUS_ADDRESS=unix:path=" + Home() + "/no-bus"}));
  ASSERT_TRUE(opener);
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!opener.Poll() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  if (!opener.Poll()) opener.Kill();
  const ProcessRun r = WaitProcess(opener, Home());
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  {
    MutexLock lock(mu);
    (void)arrived.WaitFor(mu, 5s, [&] { return !args.empty(); });
    ASSERT_EQ(args.size(), 2U) << r.out << r.err;
    EXPECT_EQ(args[0], Home() + "/.local/bin/orvanta-launcher") << "the entry names the path without spaces";
    EXPECT_EQ(args[1], link);
  }
  (*running)->Close();
}
#endif

// The first start of a downloaded copy asks on the console when there is no
// desktop, and installs on a yes.
#ifdef _WIN32
struct ConsoleRun {
  bool started = false;
  DWORD code = 1;
  std::string shown;  // what the console was given to show, terminal sequences and all
};

// Runs `command` on a pseudo console of its own that the test types `typed`
// into, wide enough that no line is wrapped; `env` empty means this
// process's environment. Ended after `limit`.
ConsoleRun RunOnPseudoConsole(const std::vector<std::string>& argv, const std::vector<std::string>& env_strings,
                              std::string_view typed, std::chrono::milliseconds limit) {
  ConsoleRun run;
  HANDLE in_read = nullptr, in_write = nullptr, out_read = nullptr, out_write = nullptr;
  if (!::CreatePipe(&in_read, &in_write, nullptr, 0)) return run;
  if (!::CreatePipe(&out_read, &out_write, nullptr, 0)) {
    ::CloseHandle(in_read);
    ::CloseHandle(in_write);
    return run;
  }
  HPCON console = nullptr;
  const HRESULT made = ::CreatePseudoConsole(COORD{400, 25}, in_read, out_write, 0, &console);
  ::CloseHandle(in_read);
  ::CloseHandle(out_write);
  if (FAILED(made)) {
    ::CloseHandle(in_write);
    ::CloseHandle(out_read);
    return run;
  }
  // The console's output is read all along: a console nobody reads blocks its program.
  std::jthread reader([&run, out_read] {
    char buf[4096];
    DWORD n = 0;
    while (::ReadFile(out_read, buf, sizeof buf, &n, nullptr) && n > 0) run.shown.append(buf, n);
  });

  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<uint8_t> attributes(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
  PROCESS_INFORMATION info{};
  if (::InitializeProcThreadAttributeList(list, 1, 0, &size)) {
    if (::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE, console, sizeof console, nullptr,
                                    nullptr)) {
      STARTUPINFOEXW startup{};
      startup.StartupInfo.cb = sizeof startup;
      // No standard handles of the test's own: the child's are the console's.
      startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
      startup.lpAttributeList = list;
      std::wstring env;
      for (const std::string& e : env_strings) env += Utf8ToWide(e) + L'\0';
      env += L'\0';
      std::wstring command = Utf8ToWide(WindowsCommandLine(argv));
      run.started =
          ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE,
                           EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT,
                           env_strings.empty() ? nullptr : env.data(), nullptr, &startup.StartupInfo, &info) != FALSE;
    }
    ::DeleteProcThreadAttributeList(list);
  }
  if (run.started) {
    DWORD written = 0;
    ::WriteFile(in_write, typed.data(), static_cast<DWORD>(typed.size()), &written, nullptr);
    if (::WaitForSingleObject(info.hProcess, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) {
      ::TerminateProcess(info.hProcess, 99);
    }
    ::WaitForSingleObject(info.hProcess, INFINITE);
    ::GetExitCodeProcess(info.hProcess, &run.code);
    ::CloseHandle(info.hProcess);
    ::CloseHandle(info.hThread);
  }
  // Closing the console ends its output, and with it the reader.
  ::ClosePseudoConsole(console);
  ::CloseHandle(in_write);
  reader.join();
  ::CloseHandle(out_read);
  return run;
}
#endif

TEST_F(LauncherProcessTest, TheFirstStartOfADownloadedCopyAsksOnTheConsole) {
#ifdef _WIN32
  // Wine 8 makes pseudo consoles but passes none of their programs' output through.
  const ConsoleRun probe = RunOnPseudoConsole({"cmd.exe", "/c", "echo", "console-probe"}, {}, "", 10s);
  if (probe.shown.find("console-probe") == std::string::npos) {
    GTEST_SKIP() << "the pseudo console here shows nothing its program prints" << (RunsUnderWine() ? " (Wine)" : "")
                 << ": " << probe.shown.size() << " bytes";
  }
  const ConsoleRun run = RunOnPseudoConsole({program_}, Environment({"ORVANTA_INSTALL_NO_START=1"}), "y\r", 30s);
  EXPECT_TRUE(run.started);
  EXPECT_EQ(run.code, 0U) << run.shown;
  EXPECT_TRUE(Exists(Installed()).value_or(false));
  EXPECT_NE(run.shown.find("Install Orvanta Launcher for this user?"), std::string::npos) << run.shown;
#else
  UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  ASSERT_TRUE(master.Get() >= 0 && ::grantpt(master.Get()) == 0 && ::unlockpt(master.Get()) == 0);
  UniqueFd tty(::open(::ptsname(master.Get()), O_RDWR | O_NOCTTY | O_CLOEXEC));
  ASSERT_GE(tty.Get(), 0);
  ASSERT_EQ(::write(master.Get(), "y\n", 2), 2);

  std::vector<std::string> env_strings = Environment({"ORVANTA_INSTALL_NO_START=1"});
  std::vector<char*> env;
  for (auto& e : env_strings) env.push_back(e.data());
  env.push_back(nullptr);
  std::vector<char*> argv{program_.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) posix_spawn_file_actions_adddup2(&actions, tty.Get(), fd);
  pid_t pid = 0;
  EXPECT_EQ(::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  for (int i = 0; i < 1500 && ::waitpid(pid, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(20ms);
  if (::waitpid(pid, &status, WNOHANG) == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(Exists(Installed()).value_or(false));
  std::string console(4096, '\0');
  const ssize_t n = ::read(master.Get(), console.data(), console.size());
  console.resize(n > 0 ? static_cast<size_t>(n) : 0);
  EXPECT_NE(console.find("Install Orvanta Launcher for this user?"), std::string::npos) << console;
#endif
}

}  // namespace
}  // namespace orv
