#include "game/game_settings_store.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>
#include <vector>

#include "base/fs.h"
#include "test_util/log_capture.h"
#include "test_util/temp_dir.h"

namespace orv::game {
namespace {

class GameSettingsStoreTest : public ::testing::Test {
 protected:
  std::string File() const { return tmp_.Path() + "/game-settings.json"; }
  // The names in the data folder: the settings file and nothing beside it.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : ReadDir(tmp_.Path()).value_or(std::vector<DirEntry>{})) names.push_back(e.name);
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir tmp_;
  GameSettingsStore store_{tmp_.Path()};
};

TEST_F(GameSettingsStoreTest, SavedSettingsReadBackFromTheirFile) {
  EXPECT_EQ(store_.FilePath(), File());
  const GameSettings wanted{8000, 6, 3, false};
  ASSERT_TRUE(store_.Save(wanted));
  EXPECT_EQ(store_.Get(), wanted);
  EXPECT_EQ(
      *ReadFile(File()),
      "{\n  \"MaxDownloadSpeedKbps\": 8000,\n  \"DownloadThreads\": 6,\n  \"UnpackerThreads\": 3,\n"
      "  \"DesktopNotifications\": false,\n  \"WhileGameRuns\": \"limit\",\n  \"WhileGameRunsLimitKbps\": 2000\n}");

  const GameSettings limits{0, kMaxGameSettingsThreads, kMaxGameSettingsThreads};
  ASSERT_TRUE(store_.Save(limits));
  EXPECT_EQ(store_.Get(), limits);
  ASSERT_TRUE(store_.Save(GameSettings{}));
  EXPECT_EQ(store_.Get(), GameSettings{});
  EXPECT_EQ(Names(), std::vector<std::string>{"game-settings.json"}) << "no temporary file stays behind";

  GameSettingsStore fresh(tmp_.Path() + "/not/there/yet");
  ASSERT_TRUE(fresh.Save(wanted)) << "the data folder is made when missing";
  EXPECT_EQ(fresh.Get(), wanted);
}

TEST_F(GameSettingsStoreTest, FilesWithoutValidSettingsGiveTheDefaults) {
  {
    LogCapture log;
    EXPECT_EQ(store_.Get(), GameSettings{});
    EXPECT_EQ(log.Text(), "") << "nothing stored yet is no failure";
  }
  struct Case {
    const char* text;
    GameSettings want;  // what is read; the defaults come with a log line
  };
  const Case cases[] = {
      // A file from before a setting existed has that setting's default.
      {R"({"DownloadThreads":4})", {0, 4, 0}},
      {R"({"DesktopNotifications":false})", {0, 0, 0, false}},
      {R"({"WhileGameRuns":"pause","WhileGameRunsLimitKbps":64})",
       {.WhileGameRuns = "pause", .WhileGameRunsLimitKbps = 64}},
      {R"({"DownloadThreads":4,"FromANewerLauncher":true})", {0, 4, 0}},
      {"", {}},
      {"not json {", {}},
      {"[1,2]", {}},
      {R"({"DownloadThreads":"4"})", {}},
      {R"({"MaxDownloadSpeedKbps":1.5})", {}},
      {R"({"UnpackerThreads":99999999999})", {}},
      // Valid JSON, but a value that saving refuses: none of the file is used.
      {R"({"MaxDownloadSpeedKbps":500,"DownloadThreads":-1})", {}},
      {R"({"MaxDownloadSpeedKbps":-500})", {}},
      {R"({"MaxDownloadSpeedKbps":500,"UnpackerThreads":65})", {}},
      {R"({"MaxDownloadSpeedKbps":500,"WhileGameRuns":"Pause"})", {}},
      {R"({"MaxDownloadSpeedKbps":500,"WhileGameRunsLimitKbps":0})", {}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(WriteFile(File(), c.text));
    LogCapture log;
    EXPECT_EQ(store_.Get(), c.want) << c.text;
    if (c.want == GameSettings{}) {
      EXPECT_NE(log.Text().find("reading the game settings from " + File() + " failed, using the defaults: "),
                std::string::npos)
          << c.text << ": " << log.Text();
    } else {
      EXPECT_EQ(log.Text(), "") << c.text;
    }
  }

  ASSERT_TRUE(Remove(File()));
  ASSERT_TRUE(MkdirAll(File(), 0755));
  LogCapture log;
  EXPECT_EQ(store_.Get(), GameSettings{}) << "a folder in the file's place";
  EXPECT_NE(log.Text().find("failed, using the defaults"), std::string::npos);
}

TEST_F(GameSettingsStoreTest, ValuesOutOfRangeAreRefusedAndNothingWritten) {
  struct Case {
    GameSettings settings;
    const char* want;
  };
  const Case cases[] = {
      {{-1, 0, 0}, "download speed limit must not be negative"},
      {{0, -1, 0}, "download threads must not be negative"},
      {{0, 0, -1}, "unpacker threads must not be negative"},
      {{0, 65, 0}, "download threads must be at most 64"},
      {{0, 0, 65}, "unpacker threads must be at most 64"},
      {{-8, 100, -2}, "download speed limit must not be negative"},
  };
  for (const Case& c : cases) {
    auto s = store_.Save(c.settings);
    ASSERT_FALSE(s) << c.want;
    EXPECT_EQ(s.error().Message(), c.want);
  }
  EXPECT_TRUE(Names().empty()) << "no file was made";

  const GameSettings kept{100, 2, 2};
  ASSERT_TRUE(store_.Save(kept));
  const std::string before = *ReadFile(File());
  for (const Case& c : cases) EXPECT_FALSE(store_.Save(c.settings));
  EXPECT_EQ(*ReadFile(File()), before);
  EXPECT_EQ(store_.Get(), kept);
}

TEST_F(GameSettingsStoreTest, AFailedWriteLeavesTheOldFileWhole) {
  const GameSettings kept{100, 2, 2};
  ASSERT_TRUE(store_.Save(kept));
  const std::string before = *ReadFile(File());

#ifndef _WIN32
  // Files may not grow past a few bytes (this holds for root too): the new
  // file cannot be written in full. Windows has no such limit per process.
  {
    struct rlimit old_limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old_limit;
    small.rlim_cur = 16;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto s = store_.Save(GameSettings{64000, 8, 8});
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().Message().find("File too large"), std::string::npos) << s.error().Message();
  }
#endif
  EXPECT_EQ(*ReadFile(File()), before);
  EXPECT_EQ(store_.Get(), kept);
  EXPECT_EQ(Names(), std::vector<std::string>{"game-settings.json"}) << "the new file is removed";

  // A folder in the file's place: the new file is written but cannot replace it.
  ASSERT_TRUE(Remove(File()));
  ASSERT_TRUE(MkdirAll(File() + "/inside", 0755));
  EXPECT_FALSE(store_.Save(kept));
  EXPECT_EQ(Names(), std::vector<std::string>{"game-settings.json"});
  EXPECT_TRUE(Stat(File())->is_dir);
}

// Readers never see a file half written, and writers never share a new file:
// every read gives one of the saved records, never the defaults of a torn file.
TEST_F(GameSettingsStoreTest, ConcurrentSavesAndReadsSeeWholeFiles) {
  ASSERT_TRUE(store_.Save(GameSettings{1, 1, 1}));
  std::atomic<bool> writing{true};
  std::atomic<int> torn{0};
  std::jthread reader([&] {
    while (writing) {
      const GameSettings got = store_.Get();
      if (got.MaxDownloadSpeedKbps < 1 || got.DownloadThreads != got.UnpackerThreads) ++torn;
      // Windows cannot replace a file while it is open, so a reader that
      // never lets go would starve the writers there; readers of settings
      // read once and close.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  {
    std::vector<std::jthread> writers;
    for (int w = 1; w <= 3; ++w) {
      writers.emplace_back([&, w] {
        for (int i = 1; i <= 40; ++i) EXPECT_TRUE(store_.Save(GameSettings{w * 1000 + i, w, w}));
      });
    }
  }
  writing = false;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(Names(), std::vector<std::string>{"game-settings.json"});
}

}  // namespace
}  // namespace orv::game
