// The shell's start of a program and the wait for its exit code, through the
// real ShellExecuteExW; the verb "open" stands in for the consent prompt.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/fs.h"
#include "platform/system/elevation.h"
#include "test_util/temp_dir.h"

namespace orv {
namespace {

constexpr const char* kStandIn = "open";

std::string ReportOf(const std::string& path) { return ReadFile(path).value_or(""); }

TEST(ElevationWindowsTest, TheCommandRunsWithItsParameterTextAndFolderAndItsExitCodeComesBack) {
  TempDir tmp;
  const std::string report = tmp.Path() + "/report";
  auto code = RunElevatedCommand(
      {.program = PROCESS_PROBE, .parameters = "\"" + report + "\" 0 \"two words\" plain", .working_dir = tmp.Path()},
      kStandIn);
  ASSERT_TRUE(code) << code.error().Message();
  EXPECT_EQ(*code, 0);
  EXPECT_EQ(ReportOf(report), *RealPath(tmp.Path()) + std::string("\0two words\0plain\0", 17));

  // The probe refuses to run without its two first arguments.
  auto refused = RunElevatedCommand({.program = PROCESS_PROBE, .parameters = ""}, kStandIn);
  ASSERT_TRUE(refused) << refused.error().Message();
  EXPECT_EQ(*refused, 2);
  auto failed = RunElevated(PROCESS_PROBE, {}, kStandIn);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "elevated process failed with exit code 2");
}

TEST(ElevationWindowsTest, TextsWithAZeroCharacterAndMissingProgramsFailBeforeAnythingRuns) {
  TempDir tmp;
  auto zero = RunElevatedCommand(
      {.program = PROCESS_PROBE, .parameters = "\"" + tmp.Path() + std::string("/r\" 0\0 x", 9), .working_dir = ""},
      kStandIn);
  ASSERT_FALSE(zero);
  EXPECT_FALSE(*Exists(tmp.Path() + "/r"));
  auto missing = RunElevatedCommand({.program = tmp.Path() + "/no-such-program.exe"}, kStandIn);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrNotExist)) << missing.error().Message();
}

TEST(ElevationWindowsTest, TheRunasVerbStartsTheProgram) {
  // Without elevation the real verb shows the consent prompt, which no one answers here.
  if (!IsElevated()) GTEST_SKIP() << "not elevated: the runas verb would wait for the consent prompt";
  TempDir tmp;
  const std::string report = tmp.Path() + "/report";
  auto code = RunElevatedForExitCode(PROCESS_PROBE, {report, "0", "x"});
  ASSERT_TRUE(code) << code.error().Message();
  EXPECT_EQ(*code, 0);
  EXPECT_EQ(ReportOf(report), *CurrentDir() + std::string("\0x\0", 3));
}

}  // namespace
}  // namespace orv
