/*
 * Checks the text that carries arguments to an elevated program and the path of the running one,
 * without starting a process.
 */
#include "platform/system/elevation.h"

#include <gtest/gtest.h>

#include "base/fs.h"

namespace orv {
namespace {

TEST(ElevationTest, ParameterTextQuotesEveryArgument) {
  EXPECT_EQ(BuildRunAsParameters({"--register-scheme"}), "\"--register-scheme\"");
  // Quotes inside an argument stay as they are, with no backslash added; only the outer pair and
  // the space between arguments come on top.
  EXPECT_EQ(BuildRunAsParameters({"a b", "say \"hi\""}), "\"a b\" \"say \"hi\"\"");
  EXPECT_EQ(BuildRunAsParameters({}), "");
}

TEST(ElevationTest, ExecutablePathIsThisProgram) {
  auto self = ExecutablePath();
  ASSERT_TRUE(self);
  EXPECT_TRUE(self->ends_with("/platform_system_test") || self->ends_with("/platform_system_test.exe")) << *self;
}

}  // namespace
}  // namespace orv
