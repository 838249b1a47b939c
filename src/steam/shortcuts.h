// The game as a non-Steam shortcut of every Steam user on this machine: the
// users' binary shortcut lists are edited in place (after a backup) and the
// artwork is copied where the Steam client looks for it. Nothing here talks
// to the Steam client; it reads the files when it starts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/sync.h"
#include "steam/vdf.h"

namespace orv::steam {

// What the caller supplies beside name and executable; empty means not given.
struct SteamGameOptions {
  std::string StartDir;  // empty: the executable's folder
  std::string LaunchOptions;
  std::string SortAs;
  std::string IconPath;
  std::string HeroImagePath;      // copied to "<id>_hero.png"
  std::string LogoImagePath;      // copied to "<id>_logo.png"
  std::string PortraitImagePath;  // copied to "<id>p.png"
  std::string WideImagePath;      // copied to "<id>.png"
};

// One loaded shortcut list.
struct steamShortcut {
  std::string FilePath;
  vdf::Record MasterRecord;
};

// The file in a Steam folder that marks a Steam client installation on this
// platform.
#ifdef _WIN32
inline constexpr std::string_view kSteamClientFile = "steam.exe";
#else
inline constexpr std::string_view kSteamClientFile = "steam.sh";
#endif

// True when the folder holds both the client file and "userdata" (of any kind).
bool IsValidSteamDirPath(const std::string& dir);

// Where the Steam client is looked for on this platform, in order: the
// native client's "~/.local/share/Steam" and "~/.steam/steam", then, on
// Linux only, the Flatpak's under "~/.var/app/com.valvesoftware.Steam"
// (".local/share/Steam", ".steam/steam", "data/Steam"), then the Snap's
// under "~/snap/steam/common" (".local/share/Steam", ".steam/steam").
std::vector<std::string> SteamDirCandidates();

// How the Steam client in a folder is installed, which decides what its
// shortcuts can start: a Flatpak or a Snap runs them in its sandbox.
enum class SteamPackaging { kNative, kFlatpak, kSnap };
SteamPackaging SteamPackagingOf(const std::string& steam_dir);

// Whether a Steam client of this user runs now. It reads the shortcut lists
// when it starts and writes its own copy back when it closes.
bool IsSteamClientRunning();

// The shortcut id: CRC-32 of "\"" exe "\"" basename(exe) name, highest bit set.
uint32_t generateSteamID(const std::string& exe, const std::string& name);

// Copies a regular file, creating the destination's missing folders (0755)
// and the destination itself (0666 before the umask).
Result<int64_t> copyFile(const std::string& src, const std::string& dst);

class SteamShortcuts {
 public:
  // `clock` names the backups; the local time of its Now() is used.
  explicit SteamShortcuts(std::string path_to_steam_dir, Clock& clock = RealClock());

  // Adds the game to every user's list or updates its entry there, keeping
  // exactly one entry of that name. An unreadable or unparseable list is
  // left as it is (its backup is still made); image copies and writes fail
  // silently.
  void SetGame(const std::string& name, const std::string& exe, const SteamGameOptions& options);

  // Takes every entry of that name out of every user's list, with the
  // artwork filed under its id; lists without it are not written. Returns
  // how many entries went.
  int RemoveGame(const std::string& name);

  // "userdata/<user>/config/shortcuts.vdf" of every user folder that has a
  // "config" entry, whether the file exists or not.
  [[nodiscard]] std::vector<std::string> getAllSteamUserShortcutPaths() const;

 private:
  void backup() const;
  std::vector<steamShortcut> load() const;

  const std::string pathToSteamDir_;
  Clock& clock_;
  Mutex mu_;  // held for a whole SetGame or RemoveGame
};

// The children of a shortcut entry, in the order the Steam client writes them.
std::vector<vdf::Record> BuildShortcutEntry(const std::string& name, const std::string& exe,
                                            const SteamGameOptions& options);

// The position of the first object child with a string "AppName" equal to
// `name`, if any.
std::optional<size_t> findAppByName(const vdf::Record& root, const std::string& name);

}  // namespace orv::steam
