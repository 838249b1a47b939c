#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <thread>

#include "base/fs.h"
#include "base/log.h"
#include "base/strings.h"
#include "test_util/process.h"
#include "test_util/temp_dir.h"
#include "test_util/tmpfs.h"

extern char** environ;

namespace orv {
namespace {

struct ChildResult {
  int exit_code = -1;
  std::string stdout_text;
};

// Runs the child with a fresh configuration folder; its standard output goes
// into a pipe the test reads, or into one nobody reads when `reader_gone`.
ChildResult RunChild(const std::string& config_home, const std::string& mode, const std::string& tag, bool reader_gone,
                     const std::string& path = "/usr/bin:/bin") {
  int out[2];
  EXPECT_EQ(::pipe(out), 0);
  if (reader_gone) ::close(out[0]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  if (!reader_gone) posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<std::string> env_strings{"XDG_CONFIG_HOME=" + config_home, "HOME=" + config_home, "PATH=" + path};
  std::vector<char*> env;
  for (auto& e : env_strings) env.push_back(e.data());
  env.push_back(nullptr);
  std::string child = CHILD_PATH;
  std::vector<std::string> arg_strings{child, mode, tag};
  std::vector<char*> argv;
  for (auto& a : arg_strings) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  EXPECT_EQ(::posix_spawn(&pid, child.c_str(), &actions, nullptr, argv.data(), env.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);

  ChildResult result;
  if (!reader_gone) {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0) result.stdout_text.append(buf, static_cast<size_t>(n));
    ::close(out[0]);
  }
  // A child that blocks on a full pipe would hang here; give it a generous bound.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ADD_FAILURE() << "the child blocked";
      return result;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

TEST(LogWritersTest, TwoRunsAppendAndOnlyLoggerLinesCarryTheDate) {
  TempDir tmp;
  const std::string logs = tmp.Path() + "/Orvanta Industries/Orvanta Launcher/logs";
  ASSERT_EQ(*Exists(logs), false) << "the data folder does not exist before the first start";
  auto first = RunChild(tmp.Path(), "basic", "one", false);
  auto second = RunChild(tmp.Path(), "basic", "two", false);
  ASSERT_EQ(first.exit_code, 0);
  ASSERT_EQ(second.exit_code, 0);
  EXPECT_EQ(first.stdout_text, "printed one\n") << "standard output still reaches the previous stream";

  // Within one run the copier and the logger write independently, so only the
  // runs are ordered, not a printed line against a logged one.
  const std::string out = *ReadFile(logs + "/out.log");
  const std::regex run(
      "(printed (\\w+)\n\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} logged \\2\n|"
      "\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} logged (\\w+)\nprinted \\3\n)");
  const size_t half = out.find("one\n", out.find("one\n") + 1) + 4;
  EXPECT_TRUE(std::regex_match(out.substr(0, half), run)) << out;
  EXPECT_TRUE(std::regex_match(out.substr(half), run)) << out;
  EXPECT_NE(out.substr(half).find("two"), std::string::npos);
  EXPECT_EQ(*ReadFile(logs + "/error.log"), "to stderr one\nto stderr two\n");
  EXPECT_EQ(Stat(logs)->mode & 0777, 0700U) << "the logs carry e-mail addresses";
  EXPECT_EQ(Stat(logs + "/out.log")->mode & 0777, 0600U);
  EXPECT_EQ(Stat(logs + "/error.log")->mode & 0777, 0600U);
}

TEST(LogWritersTest, LogsLeftReadableByAnOlderLauncherBecomePrivate) {
  TempDir tmp;
  const std::string logs = tmp.Path() + "/Orvanta Industries/Orvanta Launcher/logs";
  ASSERT_TRUE(MkdirAll(logs, 0755));
  ASSERT_EQ(::chmod(logs.c_str(), 0755), 0);
  ASSERT_TRUE(WriteFile(logs + "/out.log", "older lines\n", 0644));
  ASSERT_EQ(RunChild(tmp.Path(), "basic", "x", false).exit_code, 0);
  EXPECT_EQ(Stat(logs)->mode & 0777, 0700U);
  EXPECT_EQ(Stat(logs + "/out.log")->mode & 0777, 0600U);
  EXPECT_TRUE(ReadFile(logs + "/out.log")->starts_with("older lines\n"));
}

TEST(LogWritersTest, TheSystemBrowserNeverHoldsTheLogPipes) {
  TempDir tmp;
  // A browser that stays open long after the launcher has quit.
  const std::string bin = tmp.Path() + "/bin";
  ASSERT_TRUE(MkdirAll(bin, 0755));
  ASSERT_TRUE(WriteFile(bin + "/xdg-open",
                        "#!/bin/sh\necho \"opened $1\" >\"$0.log\"\necho $$ >\"$0.pid\"\nexec sleep 120\n", 0755));
  // The launcher quits at once; a copier waiting for the browser would hold
  // it past the child's 30 s bound.
  auto r = RunChild(tmp.Path(), "browser", "https://example.invalid/", true, bin + ":/usr/bin:/bin");
  EXPECT_EQ(r.exit_code, 0);
  for (int i = 0; i < 500 && ReadFile(bin + "/xdg-open.pid").value_or("").empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(ReadFile(bin + "/xdg-open.log").value_or(""), "opened https://example.invalid/\n");
  if (auto pid = ParseInt32(TrimSpace(ReadFile(bin + "/xdg-open.pid").value_or("")))) ::kill(*pid, SIGTERM);
}

TEST(LogWritersTest, PrintingMoreThanAPipeHoldsNeverBlocksWithoutAConsole) {
  TempDir tmp;
  auto r = RunChild(tmp.Path(), "flood", "x", true);
  ASSERT_EQ(r.exit_code, 0);
  const auto size = Stat(tmp.Path() + "/Orvanta Industries/Orvanta Launcher/logs/out.log")->size;
  EXPECT_EQ(size, 4000 * 1000) << "every printed byte reached the file";
}

// A child talked to through its standard input and output while it runs.
class Conversation {
 public:
  Conversation(const std::string& config_home, const std::string& mode, const std::string& tag) {
    PipedChild child = StartPiped({CHILD_PATH, mode, tag},
                                  {"XDG_CONFIG_HOME=" + config_home, "HOME=" + config_home, "PATH=/usr/bin:/bin"});
    EXPECT_GT(child.pid, 0);
    pid_ = child.pid;
    to_child_ = child.to_child.Release();
    from_child_ = child.from_child.Release();
  }
  ~Conversation() {
    if (to_child_ >= 0) ::close(to_child_);
    ::close(from_child_);
    if (pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // Reads standard output until it holds `text` (empty: until its end);
  // false when the child has not printed it within `limit`.
  bool ReadUntil(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (text.empty() || out_.find(text) == std::string::npos) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{from_child_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[64 * 1024];
      const ssize_t n = ::read(from_child_, buf, sizeof buf);
      if (n <= 0) return text.empty();
      out_.append(buf, static_cast<size_t>(n));
    }
    return true;
  }
  void Say(const std::string& line) {
    EXPECT_TRUE(WriteAll(to_child_, line + "\n"));
    ::close(to_child_);
    to_child_ = -1;
  }
  // The exit status once the child ended by itself; -1 otherwise.
  int Wait() {
    int status = 0;
    for (int i = 0; i < 2000 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (::waitpid(pid_, &status, WNOHANG) != 0 && WIFEXITED(status)) {
      pid_ = -1;
      return WEXITSTATUS(status);
    }
    return -1;
  }
  [[nodiscard]] const std::string& Output() const { return out_; }

 private:
  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  std::string out_;
};

// A full disk under the log folder: printing goes on and reaches the console
// in full, and the log file gets what is printed once there is room again.
TEST(LogWritersTest, AFullLogDiskNeverStopsPrintingAndTheFileResumesWhenThereIsRoom) {
  TmpfsMount disk(64 << 10);
  if (!disk.Mounted()) GTEST_SKIP() << disk.Why();
  const std::string logs = disk.Path() + "/Orvanta Industries/Orvanta Launcher/logs";
  ASSERT_TRUE(MkdirAll(logs, 0700));
  // Whatever fits of the filler fills the disk; its write ends in "no space".
  EXPECT_FALSE(WriteFile(disk.Path() + "/filler", std::string(128 << 10, 'f')));

  Conversation child(disk.Path(), "full", "run");
  // 1 MB is sixteen pipes' worth: a copier that stops at the full file would
  // leave the child blocked long before the marker.
  ASSERT_TRUE(child.ReadUntil("run while full\n")) << "printing blocked after " << child.Output().size() << " bytes";
  EXPECT_EQ(child.Output().size(), 1000 * 1000 + std::string("run while full\n").size())
      << "the console got every byte";

  ASSERT_TRUE(Remove(disk.Path() + "/filler"));
  child.Say("freeing");
  ASSERT_TRUE(child.ReadUntil(""));
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_TRUE(child.Output().ends_with("run after freeing\n"));
  const std::string out = ReadFile(logs + "/out.log").value_or("");
  EXPECT_NE(out.find("run after freeing\n"), std::string::npos) << "the file is tried again: " << out.size();
  EXPECT_NE(out.find("logged run after freeing\n"), std::string::npos);
  EXPECT_NE(out.find("bytes of output were lost"), std::string::npos) << "the gap is marked";
}

}  // namespace
}  // namespace orv
