// The consent program on Linux, played by scripts.
#include <gtest/gtest.h>

#include "base/fs.h"
#include "platform/system/elevation.h"
#include "test_util/temp_dir.h"

namespace orv {
namespace {

TEST(ElevationTest, RunElevatedReportsTheElevatedProcessOutcome) {
  TempDir tmp;
  // A consent program that always agrees, and one whose prompt the user dismisses.
  const std::string agree = tmp.Path() + "/agree";
  const std::string dismiss = tmp.Path() + "/dismiss";
  ASSERT_TRUE(WriteFile(agree, "#!/bin/sh\nexec \"$@\"\n", 0755));
  ASSERT_TRUE(WriteFile(dismiss, "#!/bin/sh\nexit 126\n", 0755));

  EXPECT_TRUE(RunElevated("/bin/sh", {"-c", "exit 0"}, agree));
  auto failed = RunElevated("/bin/sh", {"-c", "exit 1"}, agree);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "elevated process failed with exit code 1");
  auto declined = RunElevated("/bin/sh", {"-c", "exit 0"}, dismiss);
  ASSERT_FALSE(declined);
  ASSERT_NE(declined.error().As<SystemError>(), nullptr);
  EXPECT_EQ(declined.error().As<SystemError>()->PortableCode(), kPortableCancelled);
  EXPECT_FALSE(RunElevated("/bin/sh", {}, tmp.Path() + "/no-such-elevator"));
}

}  // namespace
}  // namespace orv
