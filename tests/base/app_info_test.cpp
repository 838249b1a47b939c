/*
 * Checks the launcher's name and version strings, the parsing of versions, the folder for
 * application data, and JSON files written to and read from disk. The first test points
 * environment variables at a temporary folder and looks at the path built from them. The second
 * sends a small described record through a write, a replacement and a read, with the raw text and
 * permission bits checked between.
 */
#include "base/app_info.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "services/app_state/app_state_service.h"
#include "test_util/temp_dir.h"

namespace orv {
namespace {

struct Sample {
  std::string Name;
  int64_t Count{};
};
// The JSON functions learn the field names and order from this overload, so the text expected
// below has Name before Count.
constexpr auto Describe(std::type_identity<Sample>) {
  return record("Sample", field("Name", &Sample::Name), field("Count", &Sample::Count));
}

TEST(AppInfoTest, IdentityAndDataFolder) {
  EXPECT_EQ(GetAppVersionString(), "v1.0.1-alpha0");
  AppStateService state;
  EXPECT_EQ(state.GetAppName(), "Orvanta Launcher");
  EXPECT_EQ(state.GetAppVersion(), "v1.0.1-alpha0");
  EXPECT_FALSE(state.GetIsInBackground());
  state.SetIsActive(true);
  EXPECT_TRUE(state.GetIsActive());

  EXPECT_FALSE(ParseAppVersion("1.0"));
  EXPECT_EQ(ParseAppVersion("1.0").error().Message(), "invalid version format");
  EXPECT_FALSE(ParseAppVersion("1.x.0"));

  TempDir tmp;
  ::setenv("XDG_CONFIG_HOME", tmp.Path().c_str(), 1);
  EXPECT_EQ(GetAppDataPath(), tmp.Path() + "/Orvanta Industries/Orvanta Launcher");
  ::setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
  ::setenv("HOME", tmp.Path().c_str(), 1);
  // A relative XDG_CONFIG_HOME is passed over, and the path falls back to .config under HOME.
  EXPECT_EQ(GetAppDataPath(), tmp.Path() + "/.config/Orvanta Industries/Orvanta Launcher");
}

TEST(AppInfoTest, JsonFilesInTheDataFolder) {
  TempDir tmp;
  const std::string nested = tmp.Path() + "/a/b/games/1042.json";
  // The flag decides whether missing parent folders are created. This call must come first, while
  // a/b/games does not exist yet.
  EXPECT_FALSE(WriteJsonFile(nested, Sample{"x", 1}, false)) << "a missing folder fails without the flag";
  ASSERT_TRUE(WriteJsonFile(nested, Sample{"x", 1}, true));
  EXPECT_EQ(*ReadFile(nested), "{\n  \"Name\": \"x\",\n  \"Count\": 1\n}");
  EXPECT_EQ(Stat(nested)->mode & 0777, 0644U);
  EXPECT_EQ(Stat(tmp.Path() + "/a/b")->mode & 0777, 0755U);
  ASSERT_TRUE(WriteJsonFile(nested, Sample{"y", 2}, false)) << "replacing works without the flag";

  Sample read;
  ASSERT_TRUE(ReadJsonFile(nested, read));
  EXPECT_EQ(read.Name, "y");
  Sample untouched{"keep", 9};
  // The record starts with values of its own, so the check on Name shows that a failed read did
  // not clear it.
  auto missing = ReadJsonFile(tmp.Path() + "/none.json", untouched);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrNotExist));
  EXPECT_EQ(untouched.Name, "keep");
}

}  // namespace
}  // namespace orv
