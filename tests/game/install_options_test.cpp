// What the user's game settings make of an install run's options, checked
// through the installer's own thread split.
#include <gtest/gtest.h>

#include "services/game_install/game_install_service.h"

namespace orv {
namespace {

TEST(InstallOptionsTest, DefaultSettingsChangeNothing) {
  installer::InstallOptions unchanged;
  unchanged.Log = true;
  EXPECT_EQ(V(InstallOptionsFor(game::GameSettings{})), V(unchanged));
}

TEST(InstallOptionsTest, GivenCountsSurviveTheThreadSplit) {
  const int processors = installer::ApplyThreadSplit(installer::InstallOptions{}, false).MaxThreads;
  // Counts below, at and far above the logical processors, alone and together.
  const game::GameSettings cases[] = {
      {8000, 1, 0}, {0, 0, 1},  {0, 1, 1},  {0, processors, 0}, {0, 0, processors}, {0, processors, processors},
      {0, 6, 3},    {0, 64, 0}, {0, 0, 64}, {0, 64, 64},        {1, 3, 0},          {1, 0, 5},
  };
  for (const auto& s : cases) {
    const installer::InstallOptions given = InstallOptionsFor(s);
    const std::string what = V(s);
    EXPECT_TRUE(given.Log) << what;
    EXPECT_EQ(given.MaxDownloadSpeedKbps, s.MaxDownloadSpeedKbps) << what;
    EXPECT_EQ(given.DownloadThreads, s.DownloadThreads) << what;
    EXPECT_EQ(given.UnpackerThreads, s.UnpackerThreads) << what;
    const installer::InstallOptions used = installer::ApplyThreadSplit(given, false);
    if (s.DownloadThreads > 0) {
      EXPECT_EQ(used.DownloadThreads, s.DownloadThreads) << what;
    } else {
      EXPECT_GE(used.DownloadThreads, 1) << what << ": an automatic count leaves at least one download worker";
    }
    if (s.UnpackerThreads > 0) {
      EXPECT_EQ(used.UnpackerThreads, s.UnpackerThreads) << what;
    }
    EXPECT_GE(used.MaxThreads, processors) << what << ": never fewer threads than without settings";
  }
}

}  // namespace
}  // namespace orv
