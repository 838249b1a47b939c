// The launcher installing itself for the current user: a player downloads
// one file and runs it; the program copies itself to its per-user folder,
// where the Steam shortcut and the self-update expect it, and becomes a
// program of the desktop (menu entry, icons, URL scheme). Uninstalling
// removes exactly those files; games and the launcher's data stay.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "shell/assets.h"

namespace orv {

inline constexpr std::string_view kInstallArg = "--install";
inline constexpr std::string_view kUninstallArg = "--uninstall";
// Set (to anything) to install without starting the installed copy.
inline constexpr const char* kInstallNoStartEnv = "ORVANTA_INSTALL_NO_START";
// Set (to anything) to never ask about installing at start.
inline constexpr const char* kNoInstallPromptEnv = "ORVANTA_NO_INSTALL_PROMPT";

inline constexpr std::string_view kMenuEntryFile = "industries.orvanta.launcher.desktop";
inline constexpr std::string_view kIconName = "industries.orvanta.launcher";
inline constexpr int kIconSizes[] = {16, 32, 48, 64, 128, 256};

// Where a per-user installation writes; each system uses its own fields.
struct SelfInstallPlaces {
  // Linux: $XDG_DATA_HOME/Orvanta Industries/Orvanta Launcher; Windows: the
  // folder under the user's local application data that holds
  // OrvantaLauncher.exe.
  std::string program_dir;
  // Linux: the desktop's menu entry, icons and default applications.
  std::string applications_dir;  // $XDG_DATA_HOME/applications
  std::string icons_dir;         // $XDG_DATA_HOME/icons/hicolor
  std::string mimeapps_path;     // $XDG_CONFIG_HOME/mimeapps.list
  // ~/.local/bin: a link to the program from a path without spaces, which
  // the link handler's entry names (see ProgramLinkPath).
  std::string bin_dir;
  // Refresh the desktop's caches after a change, on the folders above that
  // exist; a tool that is missing is fine. Empty: no refresh.
  std::string update_tool = "update-desktop-database";
  std::string icon_cache_tool = "gtk-update-icon-cache";
  // Windows: the Start menu's folder of the user's programs, and the key
  // below HKEY_CURRENT_USER that holds the user's classes (the URL scheme).
  std::string start_menu_dir;
  std::string classes_key = "Software\\Classes";

  [[nodiscard]] std::string ProgramPath() const;
  // Linux: "<bin_dir>/orvanta-launcher".
  [[nodiscard]] std::string ProgramLinkPath() const;
};
// Linux: $XDG_DATA_HOME defaulting to ~/.local/share. Both systems: the
// program lands where the Steam shortcut and the self-update expect it.
Result<SelfInstallPlaces> DefaultSelfInstallPlaces();

// What is installed: the running program (with the installation settings
// file beside it, when there is one) and, on Linux, the embedded icons
// ("/img/icon/orvanta-<size>.png"); a Windows program carries its own.
struct SelfInstallSource {
  std::string program;
  const shell::AssetSet* assets = nullptr;
};

// The application-menu entry that starts `program` (Linux).
std::string MenuEntry(std::string_view program);
// The Start menu's shortcut (Windows).
inline constexpr std::string_view kShortcutFile = "Orvanta Launcher.lnk";

// Whether `program` is the installed copy (the same file, however reached).
bool IsInstalledCopy(const std::string& program, const SelfInstallPlaces& places);

// Installs, or brings an installation up to date; running it again writes
// the same files. Returns the installed program.
Result<std::string> InstallForUser(const SelfInstallPlaces& places, const SelfInstallSource& source);
// Removes what InstallForUser writes, and the program folder when nothing
// else is left in it; returns the paths removed (none the second time).
Result<std::vector<std::string>> UninstallForUser(const SelfInstallPlaces& places);

// "--install" and "--uninstall" as the program runs them: what happened is
// printed to `out`; the installed copy is started with `start_args` unless
// `start` is false. Returns the exit status.
int RunInstallCommand(const SelfInstallPlaces& places, const SelfInstallSource& source, bool start,
                      const std::vector<std::string>& start_args, std::FILE* out);
int RunUninstallCommand(const SelfInstallPlaces& places, std::FILE* out);

// The question asked at the first start of a copy that is not installed.
inline constexpr std::string_view kInstallQuestion =
    "Install Orvanta Launcher for this user? It is copied to its own folder, gets an entry in the "
    "application menu and opens orvanta:// links.";
// Asks on a console: yes unless the answer starts with "n" or "N"; no when
// the input ends before an answer.
bool AskOnConsole(std::FILE* in, std::FILE* out, std::string_view question);

}  // namespace orv
