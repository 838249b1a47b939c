#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <thread>

#include "base/fs.h"
#include "base/log.h"
#include "base/strings.h"
#include "test_util/process.h"
#include "test_util/temp_dir.h"
#include "test_util/tmpfs.h"

#ifdef _WIN32
#include <windows.h>

#include "base/windows_text.h"
#include "platform/scheme/scheme_registrar.h"
#else
// The C runtime of Windows declares it itself.
extern char** environ;
#endif

namespace orv {
namespace {

using namespace std::chrono_literals;

// This process's environment with the user's folders (and, when given, the
// program search path) moved to `home`: XDG and HOME for Linux, APPDATA for
// Windows; each system reads its own.
std::vector<std::string> ChildEnv(const std::string& home, const std::string& path = "") {
  std::vector<std::string> overrides{"XDG_CONFIG_HOME=" + home, "HOME=" + home, "APPDATA=" + home};
  if (!path.empty()) overrides.push_back("PATH=" + path);
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    // Windows' hidden "=C:" entries are named with their "=".
    const std::string name = ToLower(entry.substr(0, entry.find('=', 1) + 1));
    const bool replaced = std::any_of(overrides.begin(), overrides.end(),
                                      [&](const std::string& o) { return ToLower(o).starts_with(name); });
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), overrides.begin(), overrides.end());
  return env;
}

// Waits for the child's end, ending it after `limit`: its exit status, or -1
// (with a failure) when it had to be killed.
int WaitAtMost(ChildProcess& child, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!child.Poll()) {
    if (std::chrono::steady_clock::now() > deadline) {
      child.Kill();
      child.Wait();
      ADD_FAILURE() << "the child blocked";
      return -1;
    }
    std::this_thread::sleep_for(10ms);
  }
  return *child.Poll();
}

struct ChildResult {
  int exit_code = -1;
  std::string stdout_text;
};

// Runs the child with a fresh configuration folder; its standard output goes
// into a pipe the test reads, or into one nobody reads when `reader_gone`.
ChildResult RunChild(const std::string& config_home, const std::string& mode, const std::string& tag, bool reader_gone,
                     std::vector<std::string> env = {}) {
  if (env.empty()) env = ChildEnv(config_home);
  PipedChild child = StartPiped({CHILD_PATH, mode, tag}, std::move(env));
  EXPECT_GT(child.pid, 0);
  (void)child.to_child.Close();
  ChildResult result;
  if (reader_gone) {
    (void)child.from_child.Close();
  } else {
    uint8_t buf[4096];
    while (auto n = ReadSome(child.from_child.Get(), buf, "the child's output")) {
      if (*n == 0) break;
      result.stdout_text.append(reinterpret_cast<const char*>(buf), *n);
    }
  }
  // A child that blocks on a full pipe would hang here; give it a generous bound.
  result.exit_code = WaitAtMost(child.process, 30s);
  return result;
}

// Whether files keep the group and other permission bits they are given:
// Linux does; Windows keeps only "read-only", and the user's profile folder
// keeps the logs private through its access list instead.
bool FilesKeepPermissionBits(const std::string& dir) {
  const std::string probe = dir + "/mode-probe";
  const bool kept = WriteFile(probe, "", 0644) && SetMode(probe, 0644) && Stat(probe)->mode % 01000 == 0644;
  (void)Remove(probe);
  return kept;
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
  EXPECT_EQ(*ReadFile(logs + "/error.log"), "to stderr one\nsystem stderr one\nto stderr two\nsystem stderr two\n")
      << "what is written to the system's own standard handle lands in the same file";
  if (FilesKeepPermissionBits(tmp.Path())) {
    EXPECT_EQ(Stat(logs)->mode & 0777, 0700U) << "the logs carry e-mail addresses";
    EXPECT_EQ(Stat(logs + "/out.log")->mode & 0777, 0600U);
    EXPECT_EQ(Stat(logs + "/error.log")->mode & 0777, 0600U);
  }
}

TEST(LogWritersTest, LogsLeftReadableByAnOlderLauncherBecomePrivate) {
  TempDir tmp;
  if (!FilesKeepPermissionBits(tmp.Path())) {
    GTEST_SKIP() << "files here have no permission bits for others to read by; the user's profile folder keeps the "
                    "logs private";
  }
  const std::string logs = tmp.Path() + "/Orvanta Industries/Orvanta Launcher/logs";
  ASSERT_TRUE(MkdirAll(logs, 0755));
  ASSERT_TRUE(SetMode(logs, 0755));
  ASSERT_TRUE(WriteFile(logs + "/out.log", "older lines\n", 0644));
  ASSERT_EQ(RunChild(tmp.Path(), "basic", "x", false).exit_code, 0);
  EXPECT_EQ(Stat(logs)->mode & 0777, 0700U);
  EXPECT_EQ(Stat(logs + "/out.log")->mode & 0777, 0600U);
  EXPECT_TRUE(ReadFile(logs + "/out.log")->starts_with("older lines\n"));
}

#ifdef _WIN32
// A link scheme whose handler is `program`, for as long as it lives. It is
// written through HKEY_CLASSES_ROOT, which Windows stores in the user's
// classes and Wine (which reads no user classes) in the machine's.
struct LinkHandler {
  LinkHandler(const std::string& name, const std::string& program) : scheme(name) {
    registered = true;
    for (const RegistryValue& value : SchemeRegistryValues(name, program)) {
      HKEY key = nullptr;
      const std::wstring data = Utf8ToWide(value.Data);
      registered = registered &&
                   ::RegCreateKeyExW(HKEY_CLASSES_ROOT, Utf8ToWide(value.Key).c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                                     nullptr, &key, nullptr) == ERROR_SUCCESS &&
                   ::RegSetValueExW(key, value.Name.empty() ? nullptr : Utf8ToWide(value.Name).c_str(), 0, REG_SZ,
                                    reinterpret_cast<const BYTE*>(data.c_str()),
                                    static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
      if (key != nullptr) ::RegCloseKey(key);
    }
  }
  ~LinkHandler() { ::RegDeleteTreeW(HKEY_CLASSES_ROOT, Utf8ToWide(scheme).c_str()); }
  LinkHandler(const LinkHandler&) = delete;
  LinkHandler& operator=(const LinkHandler&) = delete;

  std::string scheme;
  bool registered = false;
};
#endif

TEST(LogWritersTest, TheSystemBrowserNeverHoldsTheLogPipes) {
  TempDir tmp;
  // A browser that stays open long after the launcher has quit: on Linux
  // the desktop's opener found first on the search path; on Windows the
  // handler of a link's scheme.
  const std::string bin = tmp.Path() + "/bin";
  ASSERT_TRUE(MkdirAll(bin, 0755));
  std::vector<std::string> env;
  std::string address = "https://example.invalid/";
#ifdef _WIN32
  const LinkHandler handler("orvanta-logtest", CHILD_PATH);
  ASSERT_TRUE(handler.registered);
  address = "orvanta-logtest://example.invalid/";
  const std::string notes = bin + "/browser";
  env = ChildEnv(tmp.Path());
  env.push_back("ORV_BROWSER_NOTES=" + notes);
#else
  ASSERT_TRUE(WriteFile(bin + "/xdg-open",
                        "#!/bin/sh\necho \"opened $1\" >\"$0.log\"\necho $$ >\"$0.pid\"\nexec sleep 120\n", 0755));
  const std::string notes = bin + "/xdg-open";
  env = ChildEnv(tmp.Path(), bin + ":/usr/bin:/bin");
#endif
  // The launcher quits at once; a copier waiting for the browser would hold
  // it past the child's 30 s bound.
  auto r = RunChild(tmp.Path(), "browser", address, true, env);
  EXPECT_EQ(r.exit_code, 0);
  for (int i = 0; i < 1000 && ReadFile(notes + ".pid").value_or("").empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(ReadFile(notes + ".log").value_or(""), "opened " + address + "\n");
  if (auto pid = ParseInt32(TrimSpace(ReadFile(notes + ".pid").value_or("")))) KillProcessId(*pid);
}

TEST(LogWritersTest, PrintingMoreThanAPipeHoldsNeverBlocksWithoutAConsole) {
  TempDir tmp;
  auto r = RunChild(tmp.Path(), "flood", "x", true);
  ASSERT_EQ(r.exit_code, 0);
  const auto size = Stat(tmp.Path() + "/Orvanta Industries/Orvanta Launcher/logs/out.log")->size;
  EXPECT_EQ(size, 4000 * 1000) << "every printed byte reached the file";
}

// A child talked to through its standard input and output while it runs;
// a thread of its own reads what the child prints.
class Conversation {
 public:
  Conversation(const std::string& config_home, const std::string& mode, const std::string& tag)
      : child_(StartPiped({CHILD_PATH, mode, tag}, ChildEnv(config_home))) {
    EXPECT_GT(child_.pid, 0);
    reader_ = std::jthread([this] {
      uint8_t buf[64 * 1024];
      while (true) {
        auto n = ReadSome(child_.from_child.Get(), buf, "the child's output");
        std::lock_guard lock(mu_);
        if (!n || *n == 0) {
          ended_ = true;
          changed_.notify_all();
          return;
        }
        out_.append(reinterpret_cast<const char*>(buf), *n);
        changed_.notify_all();
      }
    });
  }
  ~Conversation() {
    (void)child_.to_child.Close();
    // The reader ends with the child's output, so the child goes first.
    if (!child_.process.Poll()) {
      child_.process.Kill();
      child_.process.Wait();
    }
    reader_.join();
  }

  // Waits until standard output holds `text` (empty: until its end); false
  // when the child has not printed it within `limit`.
  bool ReadUntil(const std::string& text, std::chrono::seconds limit = 20s) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, limit, [&] { return text.empty() ? ended_ : out_.find(text) != std::string::npos; });
  }
  void Say(const std::string& line) {
    EXPECT_TRUE(WriteAll(child_.to_child.Get(), line + "\n"));
    (void)child_.to_child.Close();
  }
  // The exit status once the child ended by itself; -1 otherwise.
  int Wait() { return WaitAtMost(child_.process, 20s); }
  [[nodiscard]] std::string Output() {
    std::lock_guard lock(mu_);
    return out_;
  }

 private:
  PipedChild child_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::string out_;
  bool ended_ = false;
  std::jthread reader_;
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
