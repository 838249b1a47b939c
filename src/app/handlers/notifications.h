// The launcher's desktop notifications: an install or update that finished
// or failed, an update installed in the background, and a server queue that
// accepted the player while the launcher was out of sight. A click on any of
// them shows the main window (the application's click handler).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "api/records.h"
#include "base/sync.h"
#include "game/config_store.h"
#include "platform/notifications/notifier.h"
#include "services/bus_events.h"

namespace orv::handlers {

struct NotificationDeps {
  std::function<void(const Notification&)> show;
  // The Game Settings switch, read at each notification.
  std::function<bool()> enabled;
  // The main window is hidden, minimised or behind other windows.
  std::function<bool()> out_of_sight;
  // The game's name as its records give it.
  std::function<std::string(const std::string& app_id, const std::string& install_path)> game_name;
};

// The name in the start configuration of the branch's install folder, else
// in that of another installed branch of the app; "The game" when no record
// names it (a first install that failed before any file arrived).
std::string GameNameFromRecords(game::ConfigStore& store, const std::string& app_id, const std::string& install_path);

class DesktopNotifications {
 public:
  explicit DesktopNotifications(NotificationDeps deps) : deps_(std::move(deps)) {}

  // The background updater is starting (true) an update of the branch, whose
  // end is then told as a background update's, or could not start it (false).
  void BackgroundUpdateStarting(const std::string& app_id, const std::string& branch, bool starting) EXCLUDES(mu_);
  // Bus subscribers: they only show notifications, never publish.
  void OnInstallerSuccess(const InstallerSuccessEventPayload& e) EXCLUDES(mu_);
  void OnInstallerFailed(const InstallerFailedEventPayload& e) EXCLUDES(mu_);
  // Every queue state the server browser fetched: a newly accepted server
  // is told once, and only while the launcher is out of sight.
  void OnQueueState(int64_t app_id, const api::ClientListServerQueueState& state) EXCLUDES(mu_);

 private:
  bool takeBackground(const std::string& app_id, const std::string& branch) EXCLUDES(mu_);
  void show(const Notification& n);

  const NotificationDeps deps_;
  Mutex mu_;
  std::set<std::string> background_ GUARDED_BY(mu_);     // branch keys
  std::map<int64_t, int64_t> accepted_ GUARDED_BY(mu_);  // app id -> accepted server id
};

}  // namespace orv::handlers
