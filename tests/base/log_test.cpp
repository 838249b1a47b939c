/*
 * Sends the log to a temporary file and matches the whole text against a pattern, which shows that
 * each line has a date and time and exactly one line break.
 */
#include "base/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <regex>

#include "base/fs.h"
#include "test_util/temp_dir.h"

namespace orv {
namespace {

TEST(LogTest, LinesCarryTheDatePrefixAndEndInABreak) {
  TempDir tmp;
  const std::string path = tmp.Path() + "/out.log";
  auto fd = OpenFile(path, O_WRONLY | O_CREAT | O_APPEND, 0644);
  ASSERT_TRUE(fd);
  const int previous = SetLogOutput(fd->Get());
  LogLine("first");
  Logf("second {}\n", 2);
  // Restored before fd goes out of scope, so later log lines do not go to a closed descriptor.
  SetLogOutput(previous);
  const std::string text = *ReadFile(path);
  const std::regex line(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} first\n\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} second 2\n)");
  EXPECT_TRUE(std::regex_match(text, line)) << text;
}

}  // namespace
}  // namespace orv
