// The install folder's elevated commands on Windows, run by the real command
// interpreter through the shell; the verb "open" stands in for the consent
// prompt.
#include <gtest/gtest.h>

#include "base/fs.h"
#include "installer/elevated_steps.h"
#include "test_util/temp_dir.h"
#include "test_util/wine.h"

namespace orv::installer {
namespace {

constexpr const char* kStandIn = "open";

// Test paths are built with forward slashes, while the command text is expected with backslashes:
// C:/a/b becomes C:\a\b. The argument is a copy, so the caller's path stays as it was.
std::string Native(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

TEST(ElevatedStepsWindowsTest, TheMkdirTextCreatesTheFolderWithItsParentsAndReportsIntoTheLog) {
  TempDir tmp;
  // Neither parent exists in the fresh temporary folder, and both names hold a space, so one run
  // covers making parents and quoting.
  const std::string folder = tmp.Path() + "/Program Files/Orvanta Games/Krelon";
  const std::string report = tmp.Path() + "/mkdir_elevated.log";
  auto step = MkdirStep(folder, report, tmp.Path());
  ASSERT_TRUE(step) << step.error().Message();
  EXPECT_TRUE(step->program.ends_with("\\system32\\cmd.exe")) << step->program;
  // The order of the redirections matters: 2>&1 after the report's > sends error messages there
  // too, which the second run below relies on.
  EXPECT_EQ(step->parameters, "/c mkdir \"" + Native(folder) + "\" > \"" + Native(report) + "\" 2>&1");
  EXPECT_EQ(step->working_dir, tmp.Path());

  auto code = RunElevatedStep(*step, kStandIn);
  ASSERT_TRUE(code) << code.error().Message();
  EXPECT_EQ(*code, 0);
  auto made = Stat(folder);
  ASSERT_TRUE(made) << made.error().Message();
  EXPECT_TRUE(made->is_dir);
  // A mkdir that succeeds prints nothing, so only the report's existence can be checked here.
  EXPECT_TRUE(*Exists(report)) << "the interpreter's output goes to the report";

  // The folder is there now: the interpreter's refusal is its exit code,
  // with its message in the report.
  auto again = RunElevatedStep(*step, kStandIn);
  // A command that ran and failed still gives a value, its exit code; the error side is not used
  // for that.
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_NE(*again, 0);
  EXPECT_FALSE(ReadFile(report).value_or("").empty());
}

TEST(ElevatedStepsWindowsTest, AFolderPathWithAQuoteIsRefusedBeforeAnyText) {
  // The quote would end the quoted path early, and the & after it would start a second command,
  // del x.
  EXPECT_FALSE(MkdirStep("C:/a\" & del x", "C:/r.log", "C:/"));
  EXPECT_FALSE(GrantStep("C:/a\" & del x", "(OI)(CI)M", {"Users"}));
}

TEST(ElevatedStepsWindowsTest, TheGrantGivesTheThreePrincipalsModifyRightsInOneCommand) {
  TempDir tmp;
  const FolderGrant grant = InstallFolderGrant();
  EXPECT_EQ(grant.rights, "(OI)(CI)M");
  // The asterisk tells icacls that a SID follows instead of an account name.
  EXPECT_EQ(grant.principals, (std::vector<std::string>{"*S-1-5-18", "*S-1-5-32-545", "Users"}));
  auto step = GrantStep(tmp.Path(), grant.rights, grant.principals);
  ASSERT_TRUE(step) << step.error().Message();
  EXPECT_EQ(step->parameters, "/c icacls \"" + Native(tmp.Path()) +
                                  "\" /grant \"*S-1-5-18:(OI)(CI)M\" /grant \"*S-1-5-32-545:(OI)(CI)M\" /grant "
                                  "\"Users:(OI)(CI)M\"");
  auto code = RunElevatedStep(*step, kStandIn);
  ASSERT_TRUE(code) << code.error().Message();
  // Elsewhere a nonzero code falls through and fails the check below.
  if (*code != 0 && RunsUnderWine()) GTEST_SKIP() << "Wine's icacls does not grant rights (exit code " << *code << ")";
  EXPECT_EQ(*code, 0);
}

}  // namespace
}  // namespace orv::installer
