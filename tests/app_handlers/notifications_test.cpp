// What the launcher tells the desktop, and when: a real configuration store
// and install folders, a recording sink in place of the desktop.
#include "app/handlers/notifications.h"

#include <gtest/gtest.h>

#include "base/fs.h"
#include "test_util/memory_credential_store.h"
#include "test_util/temp_dir.h"

namespace orv::handlers {
namespace {

class NotificationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    install_ = tmp_.Path() + "/Krelon";
    ASSERT_TRUE(MkdirAll(install_, 0755));
    ASSERT_TRUE(WriteFile(install_ + "/orvanta-launcher.json", R"({"appName":"Krelon","startProfiles":[]})"));
    ASSERT_TRUE(store_.SetBranchConfig("1", {.BranchName = "main", .InstallPath = install_}));
  }

  NotificationDeps Deps() {
    return {.show = [this](const Notification& n) { shown_.push_back(n.Title + " | " + n.Body); },
            .enabled = [this] { return enabled_; },
            .out_of_sight = [this] { return out_of_sight_; },
            .game_name = [this](const std::string& app_id,
                                const std::string& path) { return GameNameFromRecords(store_, app_id, path); }};
  }
  // What was shown since the last call.
  std::vector<std::string> Shown() { return std::exchange(shown_, {}); }

  TempDir tmp_;
  MemoryCredentialStore credentials_;
  Bus bus_;
  game::ConfigStore store_{tmp_.Path() + "/data", credentials_, bus_};
  std::string install_;
  bool enabled_ = true;
  bool out_of_sight_ = false;
  std::vector<std::string> shown_;
  DesktopNotifications notifications_{Deps()};
};

TEST_F(NotificationsTest, InstallsUpdatesAndFailuresCarryTheGamesOwnName) {
  notifications_.OnInstallerSuccess({"1", "main", install_});
  EXPECT_EQ(Shown(),
            std::vector<std::string>{"Krelon is ready to play | The branch main is installed and up to date."});

  // The background updater's run, then the player's own: only the first is a background update.
  notifications_.BackgroundUpdateStarting("1", "main", true);
  notifications_.OnInstallerSuccess({"1", "main", install_});
  notifications_.OnInstallerSuccess({"1", "main", install_});
  EXPECT_EQ(Shown(), (std::vector<std::string>{
                         "Krelon was updated | The latest version of the branch main was installed in the background.",
                         "Krelon is ready to play | The branch main is installed and up to date."}));

  // A background start that failed leaves no mark on the next run.
  notifications_.BackgroundUpdateStarting("1", "main", true);
  notifications_.BackgroundUpdateStarting("1", "main", false);
  notifications_.OnInstallerSuccess({"1", "main", install_});
  EXPECT_EQ(Shown(),
            std::vector<std::string>{"Krelon is ready to play | The branch main is installed and up to date."});

  // A failed first install of another branch has no files yet: the name
  // comes from the installed branch. A background update that fails says so.
  const std::string reason = "download error: chunk 0001.zpk: 403 Forbidden";
  notifications_.OnInstallerFailed({"1", "beta", tmp_.Path() + "/Krelon beta", reason});
  notifications_.BackgroundUpdateStarting("1", "main", true);
  notifications_.OnInstallerFailed({"1", "main", install_, reason});
  // No record names an unknown game.
  notifications_.OnInstallerFailed({"7", "main", tmp_.Path() + "/other", reason});
  EXPECT_EQ(Shown(), (std::vector<std::string>{"Krelon could not be installed | " + reason,
                                               "Krelon could not be updated | " + reason,
                                               "The game could not be installed | " + reason}));

  enabled_ = false;
  notifications_.OnInstallerSuccess({"1", "main", install_});
  notifications_.OnInstallerFailed({"1", "main", install_, reason});
  EXPECT_EQ(Shown(), std::vector<std::string>{}) << "the settings' switch is off";
}

TEST_F(NotificationsTest, AnAcceptedQueueIsToldOnceAndOnlyWhileTheLauncherIsOutOfSight) {
  api::ClientListServerQueueState waiting;
  waiting.Pending.push_back({.AppID = 1, .ServerID = 5, .ServerLabel = "EU West #1", .ServerQueueSize = 3});
  api::ClientListServerQueueState accepted;
  accepted.Accepted = {.AppID = 1, .ServerID = 5, .ServerLabel = "EU West #1"};
  api::ClientListServerQueueState other = accepted;
  other.Accepted.ServerID = 6;
  other.Accepted.ServerLabel = "EU West #2";

  // Accepted while the player looks: the page shows it; hiding later adds nothing.
  notifications_.OnQueueState(1, waiting);
  notifications_.OnQueueState(1, accepted);
  out_of_sight_ = true;
  notifications_.OnQueueState(1, accepted);
  EXPECT_EQ(Shown(), std::vector<std::string>{});

  // Queued again from the background: one notification however often the page polls.
  notifications_.OnQueueState(1, waiting);
  notifications_.OnQueueState(1, accepted);
  notifications_.OnQueueState(1, accepted);
  notifications_.OnQueueState(1, other);  // another server took the player
  EXPECT_EQ(Shown(), (std::vector<std::string>{"Krelon: a server accepted you | Joining server: EU West #1",
                                               "Krelon: a server accepted you | Joining server: EU West #2"}));

  enabled_ = false;
  notifications_.OnQueueState(1, waiting);
  notifications_.OnQueueState(1, accepted);
  EXPECT_EQ(Shown(), std::vector<std::string>{});
}

}  // namespace
}  // namespace orv::handlers
