// The per-user game configuration and settings, and the start configuration
// shipped inside every installed game. The JSON keys of the configuration and
// the settings are the field names; the start configuration uses the game's
// own lower-case keys.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/json.h"

namespace orv::game {

struct BranchConfig {
  std::string BranchName;
  std::string BranchPassword;  // a secret: kept in the credential store, not in the file
  std::string InstallPath;
  bool AddedToSteam{};
  bool UpdateInBackground{};
  friend bool operator==(const BranchConfig&, const BranchConfig&) = default;
};
constexpr auto Describe(std::type_identity<BranchConfig>) {
  using B = BranchConfig;
  return record("BranchConfig", field("BranchName", &B::BranchName, omit_empty),
                field("BranchPassword", &B::BranchPassword, omit_empty),
                field("InstallPath", &B::InstallPath, omit_empty), field("AddedToSteam", &B::AddedToSteam, omit_empty),
                field("UpdateInBackground", &B::UpdateInBackground, omit_empty));
}

struct GameConfig {
  std::string AppID;
  std::map<std::string, BranchConfig> Branches;
};
constexpr auto Describe(std::type_identity<GameConfig>) {
  return record("GameConfig", field("AppID", &GameConfig::AppID, omit_empty),
                field("Branches", &GameConfig::Branches, omit_empty));
}

struct StartProfile {
  std::string Label;
  std::string StartExec;
  std::vector<std::string> StartArgs;
};
constexpr auto Describe(std::type_identity<StartProfile>) {
  return record("StartProfile", field("label", &StartProfile::Label), field("startExec", &StartProfile::StartExec),
                field("startArgs", &StartProfile::StartArgs));
}

struct GameLauncherConfig {
  std::string AppName;
  std::vector<StartProfile> StartProfiles;
};
constexpr auto Describe(std::type_identity<GameLauncherConfig>) {
  return record("GameLauncherConfig", field("appName", &GameLauncherConfig::AppName, omit_empty),
                field("startProfiles", &GameLauncherConfig::StartProfiles, omit_empty));
}

// What downloads do while a game runs: go on as usual, go on more slowly, or wait.
inline constexpr std::string_view kWhileGameRunsKeep = "keep";
inline constexpr std::string_view kWhileGameRunsLimit = "limit";
inline constexpr std::string_view kWhileGameRunsPause = "pause";
// About a fifth of a modest 10 Mbit/s line: the game keeps room for its own
// traffic and its pings, and an update of a gigabyte still lands in about an
// hour of play.
inline constexpr int kDefaultWhileGameRunsLimitKbps = 2000;

// How the user wants games installed; zero leaves a value to the installer.
struct GameSettings {
  int MaxDownloadSpeedKbps{};  // kilobits per second over all downloads; 0: unlimited
  int DownloadThreads{};       // 0: automatic
  int UnpackerThreads{};       // 0: automatic
  // Desktop notifications of installs, updates and server queues; a file
  // written before the switch existed keeps them on.
  bool DesktopNotifications = true;
  // The proxy of every request of the launcher; empty: the system's. Its
  // user name and password are in the credential store (ProxyLogin).
  std::string Proxy;
  std::string WhileGameRuns{kWhileGameRunsLimit};
  int WhileGameRunsLimitKbps{kDefaultWhileGameRunsLimitKbps};  // with "limit"; kept with the other choices
  friend bool operator==(const GameSettings&, const GameSettings&) = default;
};
constexpr auto Describe(std::type_identity<GameSettings>) {
  using S = GameSettings;
  return record("GameSettings", field("MaxDownloadSpeedKbps", &S::MaxDownloadSpeedKbps),
                field("DownloadThreads", &S::DownloadThreads), field("UnpackerThreads", &S::UnpackerThreads),
                field("DesktopNotifications", &S::DesktopNotifications), field("Proxy", &S::Proxy, omit_empty),
                field("WhileGameRuns", &S::WhileGameRuns), field("WhileGameRunsLimitKbps", &S::WhileGameRunsLimitKbps));
}

// The login of the Game Settings proxy as the pages see it: the password
// stays in the credential store.
struct ProxyLogin {
  std::string User;
  bool HasPassword{};
  friend bool operator==(const ProxyLogin&, const ProxyLogin&) = default;
};
constexpr auto Describe(std::type_identity<ProxyLogin>) {
  using S = ProxyLogin;
  return record("ProxyLogin", field("User", &S::User), field("HasPassword", &S::HasPassword));
}

// The key of a branch in every per-branch table: app id, ".", branch name.
inline std::string BranchKey(const std::string& app_id, const std::string& branch) { return app_id + "." + branch; }

}  // namespace orv::game
