// The installation's settings: the built-in defaults, overridden by the
// settings file, overridden by ORVANTA_* variables.
#include "base/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/fs.h"
#include "test_util/temp_dir.h"

namespace orv {
namespace {

// Variables belong to the whole process, so both labels are cleared first; a value from the
// caller's environment would otherwise override the file.
TEST(SettingsTest, GardenLabelsFromTheFileThenTheEnvironment) {
  ::unsetenv("ORVANTA_GARDEN_A_LABEL");
  ::unsetenv("ORVANTA_GARDEN_B_LABEL");
  TempDir tmp;
  const std::string file = tmp.Path() + "/orvanta-settings.json";
  ASSERT_TRUE(WriteFile(file, R"({"gardenA":"127.0.0.1:9","gardenALabel":"North rack","gardenBLabel":"South rack"})"));

  // An empty path gives the settings without a file. They are kept here to compare with the
  // missing file below.
  const Settings defaults = LoadSettings("");
  Settings s = LoadSettings(file);
  EXPECT_EQ(s.garden_a, "127.0.0.1:9");
  EXPECT_EQ(s.garden_a_label, "North rack");
  EXPECT_EQ(s.garden_b_label, "South rack");

  ::setenv("ORVANTA_GARDEN_B_LABEL", "Spare rack", 1);
  s = LoadSettings(file);
  // Only label B has a variable, so label A still comes from the file: each setting is overridden
  // on its own.
  EXPECT_EQ(s.garden_a_label, "North rack");
  EXPECT_EQ(s.garden_b_label, "Spare rack");
  // A missing file is not an error. Label A returns to its default, while the variable still
  // applies to label B.
  s = LoadSettings(tmp.Path() + "/missing.json");
  EXPECT_EQ(s.garden_a_label, defaults.garden_a_label);
  EXPECT_EQ(s.garden_b_label, "Spare rack");
  ::unsetenv("ORVANTA_GARDEN_B_LABEL");
}

TEST(SettingsTest, PasswordResetPageFromTheFileThenTheEnvironment) {
  ::unsetenv("ORVANTA_RESET_PASSWORD_URL");
  TempDir tmp;
  const std::string file = tmp.Path() + "/orvanta-settings.json";
  ASSERT_TRUE(WriteFile(file, R"({"resetPasswordUrl":"https://accounts.example/forgot"})"));

  // Checks only that a default exists, not its text, so the built-in address can change without
  // breaking this test.
  EXPECT_FALSE(LoadSettings("").reset_password_url.empty()) << "a build has a default";
  EXPECT_EQ(LoadSettings(file).reset_password_url, "https://accounts.example/forgot");
  ::setenv("ORVANTA_RESET_PASSWORD_URL", "http://127.0.0.1:9/reset", 1);
  // The file still holds its own address, so this result shows that the variable wins over it.
  EXPECT_EQ(LoadSettings(file).reset_password_url, "http://127.0.0.1:9/reset");
  ::unsetenv("ORVANTA_RESET_PASSWORD_URL");
}

TEST(SettingsTest, RendererFromTheFileThenTheEnvironment) {
  ::unsetenv("ORVANTA_RENDERER");
  TempDir tmp;
  const std::string file = tmp.Path() + "/orvanta-settings.json";
  ASSERT_TRUE(WriteFile(file, R"({"renderer":"fallback"})"));
  EXPECT_EQ(LoadSettings("").renderer, "");
  EXPECT_EQ(LoadSettings(file).renderer, "fallback");
  ::setenv("ORVANTA_RENDERER", "dmabuf", 1);
  EXPECT_EQ(LoadSettings(file).renderer, "dmabuf");
  ::unsetenv("ORVANTA_RENDERER");
}

}  // namespace
}  // namespace orv
