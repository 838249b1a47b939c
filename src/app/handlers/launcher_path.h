// Where the launcher is installed for the current user: the program a Steam
// shortcut starts.
#pragma once

#include <string>
#include <string_view>

namespace orv::handlers {

// "$XDG_DATA_HOME/Orvanta Industries/Orvanta Launcher/orvanta-launcher"
// ($XDG_DATA_HOME defaulting to ~/.local/share); on Windows, the program in
// the user's local application-data folder.
std::string LauncherInstallPath();
// "~/.local/bin/orvanta-launcher": the installation's link to the launcher
// from a path without spaces (Linux; empty on Windows).
std::string LauncherLinkPath();

// The Windows location from the roaming application-data folder of the
// launcher (".../AppData/Roaming/Orvanta Industries/Orvanta Launcher"):
// three folders up, then Local, Orvanta Industries, Orvanta Launcher and
// OrvantaLauncher.exe, normalised with backslashes.
std::string WindowsLauncherInstallPath(std::string_view app_data_path);

}  // namespace orv::handlers
