/*
 * Turns feed lines into releases, orders them and describes the running build in the same form. A
 * raw line goes through NormaliseFeedLine and then parseReleaseInfo; RunningRelease uses that
 * parser too, so both sides of a comparison are read by the same rules.
 */
#include "services/launcher_updater/release_feed.h"

#include <algorithm>

#include "base/app_info.h"
#include "base/strings.h"

namespace orv {

std::string NormaliseFeedLine(std::string_view raw) {
  std::string_view line = TrimSpace(raw);
  if (line.empty() || line.front() == '#') return {};
  if (line.front() == 'v') line.remove_prefix(1);
  return std::string(line);
}

Result<ReleaseInfo> parseReleaseInfo(std::string_view line) {
  const auto fields = Split(line, " ");
  if (fields.size() != 4) return Fail(std::string(kUpdaterLogPrefix) + "invalid release line format");
  ReleaseInfo info;
  std::string_view version = fields[0];
  // A "-" that opens a version part is that number's sign (so "1.0.-1" is a
  // negative patch); any other "-" starts the subversion.
  size_t dash = std::string_view::npos;
  // Starts at 1, so a leading "-" stays with the major number. In "1.0.1-alpha0-5" the dash at
  // index 5 splits off "alpha0-5", of which "alpha0" is kept.
  for (size_t i = 1; i < version.size(); ++i) {
    if (version[i] == '-' && version[i - 1] != '.') {
      dash = i;
      break;
    }
  }
  if (dash != std::string_view::npos) {
    std::string_view rest = version.substr(dash + 1);
    info.Subversion = std::string(rest.substr(0, rest.find('-')));
    version = version.substr(0, dash);
  }
  const auto parts = Split(version, ".");
  if (parts.size() != 3) return Fail(std::string(kUpdaterLogPrefix) + "invalid version format");
  int64_t* targets[3] = {&info.Version.Major, &info.Version.Minor, &info.Version.Patch};
  for (size_t i = 0; i < 3; ++i) {
    auto v = ParseInt64(parts[i]);
    if (!v) return Fail(v.error());
    if (*v < 0) return Fail(std::string(kUpdaterLogPrefix) + "parsed invalid version format");
    *targets[i] = *v;
  }
  info.Checksum = fields[1];
  info.URL = fields[2];
  auto size = ParseInt64(fields[3]);
  if (!size) return Fail(size.error());
  info.Size = *size;
  return info;
}

int CompareVersions(const ReleaseVersion& a, const ReleaseVersion& b) {
  if (a.Major != b.Major) return a.Major < b.Major ? -1 : 1;
  if (a.Minor != b.Minor) return a.Minor < b.Minor ? -1 : 1;
  if (a.Patch != b.Patch) return a.Patch < b.Patch ? -1 : 1;
  return 0;
}

int CompareReleases(const ReleaseInfo& a, const ReleaseInfo& b) {
  if (const int c = CompareVersions(a.Version, b.Version); c != 0) return c;
  // Bytes are compared, not numbers: "alpha10" sorts before "alpha9".
  const int c = a.Subversion.compare(b.Subversion);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

void SortNewestFirst(std::vector<ReleaseInfo>& releases) {
  // Being stable, the sort keeps equal releases in feed order, so the earlier line wins.
  std::stable_sort(releases.begin(), releases.end(),
                   [](const ReleaseInfo& a, const ReleaseInfo& b) { return CompareReleases(a, b) > 0; });
}

ReleaseInfo RunningRelease() {
  // Read back from the version string the user sees, so that there is one
  // source for the running build's identity.
  std::string text = GetAppVersionString();
  if (StartsWith(text, "v")) text.erase(0, 1);
  ReleaseInfo r;
  // The added text supplies the checksum, address and size fields the parser insists on. If the
  // version does not parse, the result stays at 0.0.0 with no subversion.
  if (auto parsed = parseReleaseInfo(text + " - - 0"); parsed) r = *parsed;
  return r;
}

}  // namespace orv
