// The launcher's identity, its per-user data folder and the JSON files kept there.
#pragma once

#include <string>
#include <string_view>

#include "base/fs.h"
#include "base/json.h"

namespace orv {

inline constexpr std::string_view kAppName = "Orvanta Launcher";
inline constexpr std::string_view kAppVersionText = ORV_APP_VERSION;
inline constexpr std::string_view kAppSubversion = "alpha0";
// Reverse-domain id: single-instance id and credential-store service name.
inline constexpr std::string_view kAppId = "industries.orvanta.launcher";

struct AppVersion {
  int major = 0, minor = 0, patch = 0;
};

// Major, minor and patch of the version text; an unreadable version text
// stops the program (it is built in, so that cannot happen in a release).
AppVersion GetAppVersion();
// Splits "major.minor.patch"; the error is "invalid version format" or the
// number parser's.
Result<AppVersion> ParseAppVersion(std::string_view text);
// v1.0.1-alpha0
std::string GetAppVersionString();
// The build's "<os>-<arch>" folder in the launcher's release feed.
#ifdef _WIN32
inline constexpr std::string_view kReleasePlatform = "windows-amd64";
#else
inline constexpr std::string_view kReleasePlatform = "linux-amd64";
#endif
// The user's configuration folder + "Orvanta Industries/Orvanta Launcher"; a
// system that reports no configuration folder stops the program.
std::string GetAppDataPath();

namespace detail {
Status MakeParentFolders(const std::string& path);
}

// Writes `value` as JSON with two spaces of indentation, creating the file
// (rw-r--r--) or replacing it as a whole, so a crash never leaves it cut
// short; with `create_dirs` the missing folders before the last "/" are made
// first (rwxr-xr-x).
template <class T>
Status WriteJsonFile(const std::string& path, const T& value, bool create_dirs) {
  if (create_dirs) {
    if (auto s = detail::MakeParentFolders(path); !s) return s;
  }
  auto text = EncodeJson(value, JsonStyle{.indent = 2});
  if (!text) return Fail(text.error());
  return WriteFileAtomic(path, *text, 0644);
}

// Reads the whole file and decodes it into `record`; failures come back
// unchanged and leave `record` as it was.
template <class T>
Status ReadJsonFile(const std::string& path, T& record) {
  auto text = ReadFile(path);
  if (!text) return Fail(text.error());
  return DecodeJson(*text, record);
}

}  // namespace orv
