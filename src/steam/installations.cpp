// Where Steam clients are installed, how, and whether one runs.
#include <fmt/format.h>

#include "base/fs.h"
#include "platform/system/process.h"
#include "steam/shortcuts.h"

namespace orv::steam {

namespace {

constexpr std::string_view kFlatpakHome = ".var/app/com.valvesoftware.Steam";
constexpr std::string_view kSnapHome = "snap/steam/common";

#ifdef _WIN32
constexpr std::string_view kClientProcess = "steam.exe";
#else
constexpr std::string_view kClientProcess = "steam";
#endif

}  // namespace

std::vector<std::string> SteamDirCandidates() {
  auto home = HomeDir();
  if (!home) return {};
#ifdef _WIN32
  // Flatpak and Snap are Linux's: no sandbox's home to look in.
  return {JoinPath(*home, ".local/share/Steam"), JoinPath(*home, ".steam/steam")};
#else
  const std::string flatpak = JoinPath(*home, kFlatpakHome);
  const std::string snap = JoinPath(*home, kSnapHome);
  return {JoinPath(*home, ".local/share/Steam"),   JoinPath(*home, ".steam/steam"),
          JoinPath(flatpak, ".local/share/Steam"), JoinPath(flatpak, ".steam/steam"),
          JoinPath(flatpak, "data/Steam"),         JoinPath(snap, ".local/share/Steam"),
          JoinPath(snap, ".steam/steam")};
#endif
}

SteamPackaging SteamPackagingOf(const std::string& steam_dir) {
  // The sandbox's own home folder holds the client's files, wherever the
  // user's home is.
  const std::string dir = steam_dir + "/";
  if (dir.find(fmt::format("/{}/", kFlatpakHome)) != std::string::npos) return SteamPackaging::kFlatpak;
  if (dir.find(fmt::format("/{}/", kSnapHome)) != std::string::npos) return SteamPackaging::kSnap;
  return SteamPackaging::kNative;
}

bool IsSteamClientRunning() {
  auto found = GetProcessesNamed(std::string(kClientProcess));
  return found && !found->empty();
}

}  // namespace orv::steam
