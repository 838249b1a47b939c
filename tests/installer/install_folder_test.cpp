// The install folder step of a run, on real folders: creation, the write
// test, access repair and elevated creation through a stand-in for the
// consent program. The machine's tests run as root, whom permissions do not
// stop, so the installer runs in a child process that keeps root's identity
// but not its power over permissions, like a user who is no administrator;
// what it starts through the elevator regains that power, as an elevated
// program does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "base/fs.h"
#include "base/log.h"
#include "installer/installer.h"
#include "test_util/temp_dir.h"

namespace orv::installer {
namespace {

enum class Power { kRoot, kUser };

// Runs `body` in a child process working in `workdir`, and returns the text it reports.
std::string InChild(Power power, const std::string& workdir, const std::function<std::string()>& body) {
  int pipefd[2];
  if (::pipe(pipefd) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipefd[0]);
    std::string out;
    if (power == Power::kUser) {
      __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
      __user_cap_data_struct data[2]{};
      if (::syscall(SYS_capget, &header, data) == 0) {
        data[0].effective = data[1].effective = 0;
        if (::syscall(SYS_capset, &header, data) != 0) out = "capset failed";
      }
    }
    // The elevated creation leaves its report in the working folder.
    if (out.empty() && ::chdir(workdir.c_str()) != 0) out = "chdir failed";
    if (out.empty()) out = body();
    WriteAll(pipefd[1], out);
    ::_exit(0);
  }
  ::close(pipefd[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(pipefd[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  ::close(pipefd[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return out;
}

class InstallFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to take away and give back the power over permissions";
    log_ = tmp_.Path() + "/elevator.log";
  }

  // A consent program that always consents, or one that reports `code` without running anything.
  std::string Elevator(int code = -1) {
    const std::string path = fmt::format("{}/elevator{}.sh", tmp_.Path(), code);
    const std::string run = code < 0 ? "exec \"$@\"" : fmt::format("exit {}", code);
    EXPECT_TRUE(WriteFile(path, fmt::format("#!/bin/sh\nprintf '%s\\n' \"$*\" >> '{}'\n{}\n", log_, run), 0755));
    return path;
  }

  // A folder that belongs to another user and only it may write.
  std::string Protected(const std::string& name) {
    const std::string dir = tmp_.Path() + "/" + name;
    EXPECT_TRUE(MkdirAll(dir, 0755));
    EXPECT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
    return dir;
  }

  // The folder step of a run (the publishing API is unreachable, so nothing after it happens).
  static std::string Start(const std::string& install_path, const std::string& elevator) {
    InstallerEnv env;
    env.api.base_address = "http://127.0.0.1:9";
    env.elevator = elevator;
    Installer inst(InstallOptions{.MaxThreads = 1}, InstallConfig{"1", "main", "", install_path, "lease"}, env);
    auto r = inst.StartInstaller();
    return r ? std::string("started") : r.error().Message();
  }

  std::string Log() { return ReadFile(log_).value_or(""); }

  TempDir tmp_;
  std::string log_;
};

TEST_F(InstallFolderTest, AMissingFolderUnderAProtectedOneIsCreatedElevated) {
  const std::string path = Protected("programs") + "/Krelon";
  const std::string elevator = Elevator();
  const std::string result = InChild(Power::kUser, tmp_.Path(), [&] { return Start(path, elevator); });
  EXPECT_EQ(result.find("permission denied"), std::string::npos) << result;
  EXPECT_TRUE(*Exists(getDownloadDirectoryPath(path))) << result;
  const std::string command = fmt::format("/bin/sh -c mkdir -p -- \"$1\" > \"$2\" 2>&1 sh {} ", path);
  const std::string log = Log();
  const size_t at = log.find(command);
  ASSERT_NE(at, std::string::npos) << log;
  // The elevated shell writes its report with the administrator's rights:
  // into a file made anew under a name nobody could have taken beforehand.
  const std::string report = log.substr(at + command.size(), log.find('\n', at) - at - command.size());
  EXPECT_EQ(DirName(report), tmp_.Path());
  EXPECT_TRUE(BaseName(report).starts_with("mkdir_elevated-")) << report;
  EXPECT_TRUE(report.ends_with(".log")) << report;
  EXPECT_NE(BaseName(report), "mkdir_elevated.log");
  EXPECT_TRUE(*Exists(report));
}

TEST_F(InstallFolderTest, ADeclinedPromptIsAskedOnceAndIsTheRunsAnswer) {
  // A folder the user cannot write, and a user who dismisses the consent prompt.
  const std::string path = Protected("declined");
  const std::string elevator = Elevator(126);
  EXPECT_EQ(InChild(Power::kUser, tmp_.Path(), [&] { return Start(path, elevator); }),
            "ShellExecuteExW failed: The operation was canceled by the user.");
  const std::string log = Log();
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << "asked again after the user said no:\n" << log;
}

TEST_F(InstallFolderTest, AFolderTheUserCannotWriteIsRepairedForItsWholeTree) {
  const std::string path = Protected("shared");
  ASSERT_TRUE(MkdirAll(path + "/orvanta/downloads", 0755));
  ASSERT_TRUE(WriteFile(path + "/data.pak", "made by an earlier run"));
  for (const char* p : {"/orvanta", "/orvanta/downloads", "/data.pak"}) {
    ASSERT_EQ(::chown((path + p).c_str(), 65534, 65534), 0);
  }
  const std::string elevator = Elevator();
  const std::string result = InChild(Power::kUser, tmp_.Path(), [&]() -> std::string {
    const std::string started = Start(path, elevator);
    // The grant reaches what was already there, not only the folder itself.
    auto inner = OpenFile(path + "/data.pak", O_WRONLY | O_APPEND);
    return started + (inner ? std::string("|inner writable") : "|inner refused: " + inner.error().Message());
  });
  EXPECT_NE(result.find("|inner writable"), std::string::npos) << result;
  EXPECT_EQ(result.find("permission denied"), std::string::npos) << result;
  EXPECT_NE(Log().find(fmt::format("setfacl -R -m u:0:rwX,d:u:0:rwX -- {}", path)), std::string::npos) << Log();
  EXPECT_FALSE(*Exists(path + "/.tmpfile"));
}

TEST_F(InstallFolderTest, ARefusedElevationEndsWithItsText) {
  struct Case {
    int code;
    std::string text;
  };
  for (const Case& c : {Case{1,
                             "Failed to run as Administrator, ensure you authenticate as Administrator in the UAC "
                             "prompt and try again."},
                        Case{7, "exit code 7"}}) {
    const std::string path = Protected(fmt::format("refused{}", c.code)) + "/Krelon";
    const std::string elevator = Elevator(c.code);
    EXPECT_EQ(InChild(Power::kUser, tmp_.Path(), [&] { return Start(path, elevator); }), c.text);
    EXPECT_FALSE(*Exists(path));
  }
}

TEST_F(InstallFolderTest, PathsFilesAndTheWriteProbe) {
  // A file where the folder should be.
  const std::string file = tmp_.Path() + "/not-a-folder";
  ASSERT_TRUE(WriteFile(file, "x"));
  EXPECT_EQ(InChild(Power::kRoot, tmp_.Path(), [&] { return Start(file, "false"); }), file + " is not a directory");

  // A relative path is made absolute against the working folder.
  const std::string rel =
      InChild(Power::kRoot, tmp_.Path(), [&]() -> std::string { return Start("relative/Krelon", "false"); });
  EXPECT_TRUE(*Exists(tmp_.Path() + "/relative/Krelon/orvanta/downloads")) << rel;

  // A link named like the write test's probe is not followed, and no probe stays behind.
  const std::string dir = tmp_.Path() + "/probe";
  ASSERT_TRUE(MkdirAll(dir, 0755));
  const std::string victim = tmp_.Path() + "/victim.txt";
  ASSERT_TRUE(WriteFile(victim, "keep me"));
  ASSERT_EQ(::symlink(victim.c_str(), (dir + "/.tmpfile").c_str()), 0);
  InChild(Power::kRoot, tmp_.Path(), [&] { return Start(dir, "false"); });
  EXPECT_EQ(*ReadFile(victim), "keep me");
  EXPECT_FALSE(Lstat(dir + "/.tmpfile"));
}

}  // namespace
}  // namespace orv::installer
