// The demo game records how it was started and runs until it is stopped.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <thread>

#include "base/fs.h"
#include "base/json.h"
#include "base/strings.h"
#include "devstack/demo_game/launch_record.h"
#include "test_util/temp_dir.h"

extern char** environ;

namespace orv {
namespace {

using demo_game::LaunchRecord;

TEST(DemoGameTest, RecordsItsArgumentsAndRunsUntilTerminated) {
  TempDir tmp;
  const std::string log = JoinPath(tmp.Path(), "launch.jsonl");
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  env_text.push_back("ORVANTA_DEMO_GAME_LOG=" + log);
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::string exe = ORV_DEMO_GAME, a1 = "-windowed", a2 = "with space", a3 = "-aicst=tok123";
  char* argv[] = {exe.data(), a1.data(), a2.data(), a3.data(), nullptr};

  for (int run = 1; run <= 2; ++run) {
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, env.data()), 0);
    // It keeps running once it has written its record.
    std::vector<std::string> lines;
    for (int i = 0; i < 500 && static_cast<int>(lines.size()) < run; ++i) {
      lines.clear();
      for (const auto& l : Split(ReadFile(log).value_or(""), "\n")) {
        if (!l.empty()) lines.push_back(l);
      }
      if (static_cast<int>(lines.size()) < run) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(static_cast<int>(lines.size()), run);
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0);
    auto rec = DecodeJsonAs<LaunchRecord>(lines.back());
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->Args, (std::vector<std::string>{a1, a2, a3}));
    EXPECT_EQ(rec->Pid, pid);

    ASSERT_EQ(kill(pid, SIGTERM), 0);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto info = Stat(log);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->mode & 0777, 0600U);  // it holds a session token
}

}  // namespace
}  // namespace orv
