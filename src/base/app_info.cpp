/*
 * Parses and formats the built-in version and locates the user's data folder, where a failure ends
 * the program through Fatal rather than reaching the caller.
 */
#include "base/app_info.h"

#include <fmt/format.h>

#include "base/log.h"
#include "base/strings.h"

namespace orv {

Result<AppVersion> ParseAppVersion(std::string_view text) {
  const auto parts = Split(text, ".");
  if (parts.size() != 3) return Fail("invalid version format");
  int values[3] = {};
  // "1.2" already failed the count above; "1.x.3" passes it and stops here at "x" with the number
  // parser's own error.
  for (size_t i = 0; i < 3; ++i) {
    auto v = ParseInt32(parts[i]);
    if (!v) return Fail(v.error());
    values[i] = *v;
  }
  return AppVersion{values[0], values[1], values[2]};
}

AppVersion GetAppVersion() {
  auto v = ParseAppVersion(kAppVersionText);
  if (!v) Fatal(v.error().Message());
  return *v;
}

std::string GetAppVersionString() {
  const AppVersion v = GetAppVersion();
  return fmt::format("v{}.{}.{}-{}", v.major, v.minor, v.patch, kAppSubversion);
}

std::string GetAppDataPath() {
  auto dir = UserConfigDir();
  if (!dir) Fatal(dir.error().Message());
  return *dir + "/Orvanta Industries/Orvanta Launcher";
}

namespace detail {
Status MakeParentFolders(const std::string& path) {
  const size_t slash = path.rfind('/');
  // "a.json" and "/a.json" have no folder to make; "/x/y/a.json" gives "/x/y".
  if (slash == std::string::npos || slash == 0) return {};
  return MkdirAll(path.substr(0, slash), 0755);
}
}  // namespace detail

}  // namespace orv
