/*
 * Turns installer and queue events into desktop notifications. Background updates are marked by
 * branch key before they run, and the mark is consumed when the install ends, which selects the
 * wording. Queue acceptances are remembered per app so that repeated states stay quiet. The mutex
 * guards only these two collections and is released before the callbacks in deps_ are called.
 */
#include "app/handlers/notifications.h"

#include <fmt/format.h>

#include <vector>

#include "base/log.h"

namespace orv::handlers {

std::string GameNameFromRecords(game::ConfigStore& store, const std::string& app_id, const std::string& install_path) {
  std::vector<std::string> folders;
  if (!install_path.empty()) folders.push_back(install_path);
  if (auto config = store.Get(app_id)) {
    for (const auto& [name, branch] : config->Branches) {
      if (!branch.InstallPath.empty() && branch.InstallPath != install_path) folders.push_back(branch.InstallPath);
    }
  }
  // The event's own folder comes first, so its name wins over those of other branches. A folder
  // whose configuration is unreadable or has no name is passed over.
  for (const std::string& folder : folders) {
    auto launcher = game::GetGameLauncherConfig(folder);
    if (launcher && !launcher->AppName.empty()) return launcher->AppName;
  }
  return "The game";
}

void DesktopNotifications::BackgroundUpdateStarting(const std::string& app_id, const std::string& branch,
                                                    bool starting) {
  MutexLock lock(mu_);
  if (starting) {
    background_.insert(game::BranchKey(app_id, branch));
  } else {
    background_.erase(game::BranchKey(app_id, branch));
  }
}

// Reads and clears the mark in one step, so a later install of the same branch by hand is not
// reported as a background update.
bool DesktopNotifications::takeBackground(const std::string& app_id, const std::string& branch) {
  MutexLock lock(mu_);
  return background_.erase(game::BranchKey(app_id, branch)) > 0;
}

void DesktopNotifications::OnInstallerSuccess(const InstallerSuccessEventPayload& e) {
  const bool background = takeBackground(e.AppId, e.Branch);
  const std::string game = deps_.game_name(e.AppId, e.InstallPath);
  if (background) {
    show({fmt::format("{} was updated", game),
          fmt::format("The latest version of the branch {} was installed in the background.", e.Branch)});
  } else {
    show({fmt::format("{} is ready to play", game),
          fmt::format("The branch {} is installed and up to date.", e.Branch)});
  }
}

void DesktopNotifications::OnInstallerFailed(const InstallerFailedEventPayload& e) {
  const bool background = takeBackground(e.AppId, e.Branch);
  const std::string game = deps_.game_name(e.AppId, e.InstallPath);
  show({background ? fmt::format("{} could not be updated", game) : fmt::format("{} could not be installed", game),
        e.ErrorMessage});
}

void DesktopNotifications::OnQueueState(int64_t app_id, const api::ClientListServerQueueState& state) {
  const api::ClientServerQueueDataAccepted& accepted = state.Accepted;
  {
    MutexLock lock(mu_);
    // An AppID of 0 means no acceptance. Forgetting the stored server lets a later acceptance by
    // the same one be told again.
    if (accepted.AppID == 0) {
      accepted_.erase(app_id);
      return;
    }
    // The page polls: the same acceptance comes back until it leaves.
    auto [it, fresh] = accepted_.try_emplace(app_id, accepted.ServerID);
    if (!fresh && it->second == accepted.ServerID) return;
    it->second = accepted.ServerID;
  }
  // The acceptance is already recorded, so one that arrived while the launcher was in view is not
  // announced later when it goes out of sight.
  if (!deps_.out_of_sight()) return;
  const std::string game = deps_.game_name(std::to_string(app_id), "");
  show({fmt::format("{}: a server accepted you", game), fmt::format("Joining server: {}", accepted.ServerLabel)});
}

// The switch is checked last, so marks and acceptances are kept up to date even while
// notifications are off.
void DesktopNotifications::show(const Notification& n) {
  if (!deps_.enabled()) {
    Logf("[notifications] off in the game settings: {}\n", n.Title);
    return;
  }
  Logf("[notifications] {}: {}\n", n.Title, n.Body);
  deps_.show(n);
}

}  // namespace orv::handlers
