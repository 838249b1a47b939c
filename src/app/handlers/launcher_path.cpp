/*
 * Works out where the launcher's program and its link are for the current user, purely by
 * composing paths; nothing here checks that the files exist. On Windows the location is derived
 * from the roaming data folder and normalised as text, elsewhere from the XDG data folder or the
 * home folder.
 */
#include "app/handlers/launcher_path.h"

#include <cstdlib>
#include <vector>

#include "base/app_info.h"
#include "base/fs.h"

namespace orv::handlers {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Resolves "." and ".." the way the Windows path functions do: never above
// the drive or the root.
std::string CleanWindowsPath(std::string_view path) {
  std::string root;
  if (path.size() >= 2 && path[1] == ':') {
    root = std::string(path.substr(0, 2));
    path.remove_prefix(2);
  }
  const bool rooted = !path.empty() && IsSeparator(path.front());
  if (rooted) root += '\\';
  std::vector<std::string> parts;
  size_t start = 0;
  // Runs one step past the end so that the last part is handled like the others.
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && !IsSeparator(path[i])) continue;
    const std::string_view part = path.substr(start, i - start);
    start = i + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." removes the part before it. With none left it is dropped in a rooted path but kept
      // in a relative one: C:/a/../../b gives C:\b, and a/../../b gives ..\b.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.emplace_back("..");
      }
      continue;
    }
    parts.emplace_back(part);
  }
  std::string out = root;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '\\';
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

}  // namespace

std::string WindowsLauncherInstallPath(std::string_view app_data_path) {
  return CleanWindowsPath(std::string(app_data_path) +
                          "\\..\\..\\..\\Local\\Orvanta Industries\\Orvanta Launcher\\OrvantaLauncher.exe");
}

std::string LauncherInstallPath() {
#ifdef _WIN32
  return WindowsLauncherInstallPath(GetAppDataPath());
#else
  std::string data_home;
  // A relative or empty XDG_DATA_HOME is ignored in favour of the home folder.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
    data_home = xdg;
  } else {
    data_home = JoinPath(HomeDir().value_or(""), ".local/share");
  }
  return JoinPath(data_home, "Orvanta Industries/Orvanta Launcher/orvanta-launcher");
#endif
}

std::string LauncherLinkPath() {
#ifdef _WIN32
  return {};
#else
  auto home = HomeDir();
  return home ? JoinPath(*home, ".local/bin/orvanta-launcher") : std::string();
#endif
}

}  // namespace orv::handlers
