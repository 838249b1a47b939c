// Starting programs detached and finding running processes, against real
// processes: the probe program reports how it was started and stays a while.
#include "platform/system/process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>

#include "base/fs.h"
#include "base/strings.h"
#include "test_util/process.h"
#include "test_util/temp_dir.h"

namespace orv {
namespace {

using namespace std::chrono_literals;

// The probe's report once it is there: its working folder, then its arguments.
std::vector<std::string> AwaitReport(const std::string& path) {
  // The probe runs on its own and sends no signal, so poll: 1000 tries 10 ms apart, about ten
  // seconds. The first read that succeeds is taken as the whole report.
  for (int i = 0; i < 1000; ++i) {
    if (auto text = ReadFile(path)) {
      std::vector<std::string> parts;
      size_t start = 0;
      // A zero character ends each part, so empty arguments survive: "a\0\0b\0" gives "a", "" and
      // "b". Text after the last zero is dropped.
      for (size_t end; (end = text->find('\0', start)) != std::string::npos; start = end + 1) {
        parts.push_back(text->substr(start, end - start));
      }
      return parts;
    }
    std::this_thread::sleep_for(10ms);
  }
  return {};
}

// Ends a process the test started detached, and waits until it is gone.
class Reaper {
 public:
  explicit Reaper(ProcessId pid) : pid_(pid) {}
  ~Reaper() { KillProcessId(pid_); }
  // A copy would kill the same id a second time, when the system may already have given it to
  // another process.
  Reaper(const Reaper&) = delete;
  Reaper& operator=(const Reaper&) = delete;

 private:
  ProcessId pid_;
};

std::string Probe() { return PROCESS_PROBE; }

#ifdef _WIN32
constexpr bool kOnWindows = true;
#else
constexpr bool kOnWindows = false;
#endif

std::string Upper(std::string text) {
  // toupper is undefined for negative values, which a plain char can hold for non-ASCII text,
  // hence the step through unsigned char.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

TEST(ProcessTest, ADetachedProgramGetsItsArgumentsUnchangedAndStartsInTheFolderGiven) {
  TempDir tmp;
  const std::string work = tmp.Path() + "/work folder";
  ASSERT_TRUE(MkdirAll(work, 0755));
  const std::string report = tmp.Path() + "/report";
  // What a quoting mistake on either system would change.
  const std::vector<std::string> tricky = {
      "plain", "two words", "", "say \"hi\"", "C:\\path\\", "C:\\with space\\", "\\\\\"", "tab\there", "ünïcødé ✓"};
  // The probe takes the first two arguments for itself, the report path and how long to stay, and
  // leaves them out of its report.
  std::vector<std::string> args = {report, "0"};
  args.insert(args.end(), tricky.begin(), tricky.end());
  auto pid = SpawnDetached(Probe(), args, work);
  ASSERT_TRUE(pid) << pid.error().Message();
  EXPECT_GT(*pid, 0);
  const auto got = AwaitReport(report);
  ASSERT_FALSE(got.empty()) << "the probe never reported";
  // The folder is resolved first, as the probe may report the real path where the temporary folder
  // was reached through a link.
  EXPECT_EQ(CleanPath(got[0]), CleanPath(*RealPath(work)));
  EXPECT_EQ(std::vector<std::string>(got.begin() + 1, got.end()), tricky);
}

TEST(ProcessTest, ARunningProgramIsFoundByIdAndByItsFolderUntilItEnds) {
  TempDir tmp;
  const std::string report = tmp.Path() + "/report";
  auto pid = SpawnDetached(Probe(), {report, "60"}, tmp.Path());
  ASSERT_TRUE(pid) << pid.error().Message();
  std::optional<Reaper> reaper(std::in_place, *pid);
  ASSERT_FALSE(AwaitReport(report).empty());

  auto found = IsProcessRunningByPID(*pid);
  ASSERT_TRUE(found) << found.error().Message();
  EXPECT_TRUE(found->running);
  EXPECT_EQ(found->pid, *pid);
  const std::string real_probe = *RealPath(Probe());
  EXPECT_EQ(ToLower(found->exec), ToLower(real_probe));

  // Case does not matter to the folder match; another folder finds nothing.
  auto at = GetProcessesRunningAtPath(Upper(DirName(real_probe)));
  ASSERT_TRUE(at) << at.error().Message();
  bool listed = false;
  for (const auto& p : *at) listed = listed || (p.Pid == *pid && ToLower(p.Exec) == ToLower(real_probe));
  EXPECT_TRUE(listed) << "the probe is missing from the list of its folder";
  auto elsewhere = GetProcessesRunningAtPath(*RealPath(tmp.Path()));
  ASSERT_TRUE(elsewhere);
  for (const auto& p : *elsewhere) EXPECT_NE(p.Pid, *pid);

  // And by its name: the kernel keeps its first 15 bytes on Linux.
  std::string name = BaseName(real_probe);
#ifndef _WIN32
  name = name.substr(0, 15);
#endif
  const auto named = [&](const std::string& n) {
    auto pids = GetProcessesNamed(n);
    EXPECT_TRUE(pids) << pids.error().Message();
    return pids && std::find(pids->begin(), pids->end(), *pid) != pids->end();
  };
  EXPECT_TRUE(named(name));
  EXPECT_TRUE(named(Upper(name)) == kOnWindows) << "case matters only on Linux";
  EXPECT_FALSE(named(name + "x"));

  reaper.reset();
  bool gone = false;
  for (int i = 0; i < 500 && !gone; ++i) {
    auto after = IsProcessRunningByPID(*pid);
    ASSERT_TRUE(after) << after.error().Message();
    gone = !after->running;
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(gone) << "an ended process still counts as running";
  EXPECT_FALSE(named(name));
}

TEST(ProcessTest, AProgramInASessionOfItsOwnWritesToTheStreamsGiven) {
  TempDir tmp;
  const std::string out_path = tmp.Path() + "/out";
  auto out = OpenFile(out_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_TRUE(out) << out.error().Message();
  // With "-" in place of a report path, the probe writes its report to its output stream, here the
  // opened file.
  auto pid = SpawnInSession(Probe(), {"-", "0", "a b", "c"}, {.out = out->Get()});
  ASSERT_TRUE(pid) << pid.error().Message();
  // The child holds its own copy of the stream, so closing this one does not cut off its output.
  ASSERT_TRUE(out->Close());
  bool ended = false;
  for (int i = 0; i < 1000 && !ended; ++i) {
    auto r = IsProcessRunningByPID(*pid);
    ASSERT_TRUE(r) << r.error().Message();
    ended = !r->running;
    if (!ended) std::this_thread::sleep_for(10ms);
  }
  // The file is read only after the process has ended, when its output is complete.
  ASSERT_TRUE(ended);
  const std::string text = ReadFile(out_path).value_or("");
  // The length 7 is given because the text holds zeros, at which a plain literal would stop. The
  // first zero ends the working folder, which is not compared here.
  EXPECT_TRUE(text.ends_with(std::string("\0a b\0c\0", 7))) << text;
}

TEST(ProcessTest, NoProcessAndNoProgramAreToldApart) {
  // Neither number names a single process; to POSIX kill they mean the caller's group and every
  // process it may signal. The answer is "not running", not an error.
  for (int32_t pid : {0, -1}) {
    auto r = IsProcessRunningByPID(pid);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->running);
  }
  TempDir tmp;
  // The failed start must come back from SpawnDetached itself, not show up later as a process that
  // ended early.
  auto missing = SpawnDetached(tmp.Path() + "/no-such-program", {}, tmp.Path());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrNotExist)) << missing.error().Message();
  auto nowhere = FindProgram("no-such-program-anywhere");
  ASSERT_FALSE(nowhere);
  EXPECT_TRUE(nowhere.error().Is(ErrNotExist));
}

TEST(ProcessTest, OnlyProgramsOfThisSystemAndProcessorAreNative) {
  TempDir tmp;
  ASSERT_TRUE(WriteFile(tmp.Path() + "/script", "#!/bin/sh\nexit 0\n", 0755));
  // Starts like a Windows program but ends before any header could be read, so the check must cope
  // with a short file.
  ASSERT_TRUE(WriteFile(tmp.Path() + "/short", "MZ", 0755));
  EXPECT_TRUE(IsNativeProgram(Probe()));
  EXPECT_FALSE(IsNativeProgram(tmp.Path() + "/script"));
  EXPECT_FALSE(IsNativeProgram(tmp.Path() + "/short"));
  EXPECT_FALSE(IsNativeProgram(tmp.Path() + "/missing"));
  // A Windows program is native exactly where the launcher is a Windows program.
#ifdef _WIN32
  constexpr bool kWindows = true;
#else
  constexpr bool kWindows = false;
#endif
  EXPECT_EQ(IsNativeProgram(std::string(PE_FIXTURES) + "/plain.exe"), kWindows);
}

TEST(ProcessTest, WindowsCommandLinesQuoteOnlyWhatTheParserWouldSplitOrUnescape) {
  struct Case {
    std::vector<std::string> argv;
    std::string line;
  };
  const Case cases[] = {
      {{"C:\\Program Files\\g.exe", "a"}, "\"C:\\Program Files\\g.exe\" a"},
      {{"g.exe", "", "two words"}, "g.exe \"\" \"two words\""},
      {{"g.exe", "a\\b\\", "a\\\"b"}, "g.exe a\\b\\ \"a\\\\\\\"b\""},
      {{"g.exe", "end\\ space\\"}, "g.exe \"end\\ space\\\\\""},
  };
  for (const Case& c : cases) EXPECT_EQ(WindowsCommandLine(c.argv), c.line);
}

}  // namespace
}  // namespace orv
