// What the user's game settings make of an install run's options, checked
// through the installer's own thread split.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "services/game_install/downloads_while_playing.h"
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

namespace orv {
namespace {

// The choice "While the game runs" and the run's own limit, to the limit and
// hold a run gets with and without a game running.
TEST(InstallOptionsTest, WhileTheGameRunsTheChoiceSetsTheLimitOrTheHold) {
  struct Case {
    const char* choice;
    int game_limit;
    int own;  // the run's MaxDownloadSpeedKbps
    bool running;
    int want_kbps;
    bool want_hold;
  };
  const Case cases[] = {
      {"limit", 2000, 0, true, 2000, false},     {"limit", 2000, 8000, true, 2000, false},
      {"limit", 2000, 500, true, 500, false},  // never faster than the player's own limit
      {"limit", 2000, 0, false, 0, false},     // no game: the run's own limit, none here
      {"limit", 2000, 8000, false, 8000, false}, {"keep", 2000, 0, true, 0, false},
      {"keep", 2000, 8000, true, 8000, false},   {"pause", 2000, 8000, true, 8000, true},
      {"pause", 2000, 0, false, 0, false},
  };
  for (const Case& c : cases) {
    game::GameSettings s;
    s.WhileGameRuns = c.choice;
    s.WhileGameRunsLimitKbps = c.game_limit;
    const WhilePlaying w = WhilePlayingFor(s, c.running);
    const std::string what = fmt::format("{} {} own {} running {}", c.choice, c.game_limit, c.own, c.running);
    EXPECT_EQ(DownloadLimitWhilePlaying(c.own, w), c.want_kbps) << what;
    EXPECT_EQ(w.Hold, c.want_hold) << what;
  }
}

}  // namespace
}  // namespace orv
