// The launcher program itself, started as a player's desktop would start it,
// in a temporary home with its own XDG folders.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "base/fs.h"
#include "test_util/temp_dir.h"

namespace orv {
namespace {

using namespace std::chrono_literals;

class LauncherProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(MkdirAll(Home() + "/run", 0700)); }
  std::string Home() const { return tmp_.Path(); }
  std::string Logs() const { return Home() + "/config/Orvanta Industries/Orvanta Launcher/logs"; }

  // Runs the launcher with `args` and returns its exit status (-1: killed
  // after `limit`).
  // `tty`, when given, is the terminal the launcher's console is on;
  // otherwise it reads nothing and writes to console.txt.
  int Run(const std::vector<std::string>& args, std::chrono::seconds limit = 30s,
          const std::vector<std::string>& extra_env = {}, int tty = -1) {
    std::vector<std::string> env_strings{"HOME=" + Home(),
                                         "PATH=/usr/bin:/bin",
                                         "XDG_RUNTIME_DIR=" + Home() + "/run",
                                         "XDG_CONFIG_HOME=" + Home() + "/config",
                                         "XDG_DATA_HOME=" + Home() + "/data",
                                         "XDG_CACHE_HOME=" + Home() + "/cache",
                                         "ORVANTA_SHELL=headless"};
    env_strings.insert(env_strings.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> env;
    for (auto& e : env_strings) env.push_back(e.data());
    env.push_back(nullptr);
    std::vector<std::string> arg_strings{program_};
    arg_strings.insert(arg_strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : arg_strings) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string out = Home() + "/console.txt";
    if (tty >= 0) {
      for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) posix_spawn_file_actions_adddup2(&actions, tty, fd);
    } else {
      posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    }
    pid_t pid = 0;
    EXPECT_EQ(::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -1;
      }
      std::this_thread::sleep_for(20ms);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  TempDir tmp_;
  std::string program_ = LAUNCHER_PATH;
};

TEST_F(LauncherProcessTest, ARunningLauncherThatDoesNotAnswerEndsTheStartWithStatus1) {
  // A launcher that hangs: it listens on the single-instance socket and never answers.
  UniqueFd hung(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", (Home() + "/run/industries.orvanta.launcher.sock").c_str());
  ASSERT_EQ(::bind(hung.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(hung.Get(), 8), 0);

  EXPECT_EQ(Run({"orvanta://launch/krelon"}), 1);
  // The log copiers wrote everything before the end.
  EXPECT_NE(ReadFile(Logs() + "/out.log").value_or("").find("the running launcher did not take the start"),
            std::string::npos)
      << ReadFile(Logs() + "/out.log").value_or("(no log)");
}

// What a player does: run the downloaded file with --install, start the
// menu entry's program, uninstall with it.
TEST_F(LauncherProcessTest, InstallAndUninstallOnATemporaryXdgTree) {
  const std::string dir = Home() + "/data/Orvanta Industries/Orvanta Launcher";
  const std::string installed = dir + "/orvanta-launcher";
  const std::string entry = Home() + "/data/applications/industries.orvanta.launcher.desktop";
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(Run({"--install"}, 30s, {"ORVANTA_INSTALL_NO_START=1"}), 0)
        << ReadFile(Home() + "/console.txt").value_or("");
  }
  EXPECT_EQ(Stat(installed).value_or(FileInfo{}).size, Stat(LAUNCHER_PATH).value().size);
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

  // The installed copy removes itself and what came with it.
  program_ = installed;
  EXPECT_EQ(Run({"--uninstall"}), 0);
  program_ = LAUNCHER_PATH;
  EXPECT_FALSE(Exists(installed).value_or(true));
  EXPECT_FALSE(Exists(entry).value_or(true));
  EXPECT_FALSE(Exists(Home() + "/data/applications/orvanta-url-handler.desktop").value_or(true));
  EXPECT_NE(ReadFile(Home() + "/console.txt").value_or("").find("Your games and their data stay where they are"),
            std::string::npos);
}

// The first start of a downloaded copy asks on the console when there is no
// desktop, and installs on a yes.
TEST_F(LauncherProcessTest, TheFirstStartOfADownloadedCopyAsksOnTheConsole) {
  UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  ASSERT_TRUE(master.Get() >= 0 && ::grantpt(master.Get()) == 0 && ::unlockpt(master.Get()) == 0);
  UniqueFd tty(::open(::ptsname(master.Get()), O_RDWR | O_NOCTTY | O_CLOEXEC));
  ASSERT_GE(tty.Get(), 0);
  ASSERT_EQ(::write(master.Get(), "y\n", 2), 2);
  EXPECT_EQ(Run({}, 30s, {"ORVANTA_INSTALL_NO_START=1"}, tty.Get()), 0);
  EXPECT_TRUE(Exists(Home() + "/data/Orvanta Industries/Orvanta Launcher/orvanta-launcher").value_or(false));
  std::string console(4096, '\0');
  const ssize_t n = ::read(master.Get(), console.data(), console.size());
  console.resize(n > 0 ? static_cast<size_t>(n) : 0);
  EXPECT_NE(console.find("Install Orvanta Launcher for this user?"), std::string::npos) << console;
}

}  // namespace
}  // namespace orv
