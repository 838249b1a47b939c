// The launcher release feed: one release per line, "version checksum address
// size", newest chosen by version and then by pre-release tag.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace orv {

struct ReleaseVersion {
  int64_t Major{};
  int64_t Minor{};
  int64_t Patch{};
  friend bool operator==(const ReleaseVersion&, const ReleaseVersion&) = default;
};
constexpr auto Describe(std::type_identity<ReleaseVersion>) {
  return record("ReleaseVersion", field("Major", &ReleaseVersion::Major), field("Minor", &ReleaseVersion::Minor),
                field("Patch", &ReleaseVersion::Patch));
}

struct ReleaseInfo {
  ReleaseVersion Version;
  std::string Subversion;
  // Lowercase hexadecimal SHA-256 of the release's file.
  std::string Checksum;
  std::string URL;
  // Bytes; 0 or less: unknown (the download then reports no progress).
  int64_t Size{};
  friend bool operator==(const ReleaseInfo&, const ReleaseInfo&) = default;
};
constexpr auto Describe(std::type_identity<ReleaseInfo>) {
  return record("ReleaseInfo", field("Version", &ReleaseInfo::Version), field("Subversion", &ReleaseInfo::Subversion),
                field("Checksum", &ReleaseInfo::Checksum), field("URL", &ReleaseInfo::URL),
                field("Size", &ReleaseInfo::Size));
}

inline constexpr std::string_view kUpdaterLogPrefix = "[LauncherUpdaterService] GetLatestRelease: ";

// One feed line, already trimmed and without its leading "v".
Result<ReleaseInfo> parseReleaseInfo(std::string_view line);

// A feed line as the feed reader sees it: trimmed, "" for lines to ignore
// (empty or comments), one leading "v" removed.
std::string NormaliseFeedLine(std::string_view raw);

// Major, then minor, then patch; <0, 0, >0.
int CompareVersions(const ReleaseVersion& a, const ReleaseVersion& b);

// The feed's order of releases: by version, then by subversion in byte order
// ("alpha1" > "alpha0" > no subversion); <0, 0, >0.
int CompareReleases(const ReleaseInfo& a, const ReleaseInfo& b);

// Newest first: versions descending, equal versions by subversion descending
// in byte order.
void SortNewestFirst(std::vector<ReleaseInfo>& releases);

// The running build as a release: v1.0.1-alpha0 -> {1 0 1} "alpha0".
ReleaseInfo RunningRelease();

}  // namespace orv
