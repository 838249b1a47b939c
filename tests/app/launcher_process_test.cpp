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
  int Run(const std::vector<std::string>& args, std::chrono::seconds limit = 30s) {
    std::vector<std::string> env_strings{"HOME=" + Home(),
                                         "PATH=/usr/bin:/bin",
                                         "XDG_RUNTIME_DIR=" + Home() + "/run",
                                         "XDG_CONFIG_HOME=" + Home() + "/config",
                                         "XDG_DATA_HOME=" + Home() + "/data",
                                         "XDG_CACHE_HOME=" + Home() + "/cache",
                                         "ORVANTA_SHELL=headless"};
    std::vector<char*> env;
    for (auto& e : env_strings) env.push_back(e.data());
    env.push_back(nullptr);
    std::vector<std::string> arg_strings{LAUNCHER_PATH};
    arg_strings.insert(arg_strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : arg_strings) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string out = Home() + "/console.txt";
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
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

}  // namespace
}  // namespace orv
