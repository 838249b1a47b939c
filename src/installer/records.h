// The records of one install run: who it installs (InstallConfig), how
// (InstallOptions) and how far it got (InstallState, sent to the pages with the
// field names as keys).
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "base/json.h"

namespace orv::installer {

// Unlike the other records here, this one gets no field table, which also keeps its two secrets
// out of any encoding built on these tables.
struct InstallConfig {
  std::string AppId;
  std::string Branch;
  std::string BranchPassword;  // secret: never logged
  std::string InstallPath;
  std::string AppLeaseToken;  // secret: never logged
};

struct InstallOptions {
  bool Validate{};
  // The worker count for hashing installed files; zero or less still gives one worker.
  int MaxThreads{};
  int DownloadThreads{};
  int UnpackerThreads{};
  // Turns on the progress lines; many failures are logged whether it is set or not.
  bool Log{};
  std::string CdnAddress;
  int MaxDownloadSpeedKbps{};
};
constexpr auto Describe(std::type_identity<InstallOptions>) {
  using O = InstallOptions;
  // The strings are the keys of the encoded form, so renaming one changes the format even if the
  // member keeps its name.
  return record("InstallOptions", field("Validate", &O::Validate), field("MaxThreads", &O::MaxThreads),
                field("DownloadThreads", &O::DownloadThreads), field("UnpackerThreads", &O::UnpackerThreads),
                field("Log", &O::Log), field("CdnAddress", &O::CdnAddress),
                field("MaxDownloadSpeedKbps", &O::MaxDownloadSpeedKbps));
}

// Equality covers all three members, the speed as an exact float, so even a tiny change of speed
// makes two states differ.
struct DownloadThreadState {
  int WorkerID{};
  std::string File;
  float SpeedKbps{};
  friend bool operator==(const DownloadThreadState&, const DownloadThreadState&) = default;
};
constexpr auto Describe(std::type_identity<DownloadThreadState>) {
  return record("DownloadThreadState", field("WorkerID", &DownloadThreadState::WorkerID),
                field("File", &DownloadThreadState::File), field("SpeedKbps", &DownloadThreadState::SpeedKbps));
}

// The values meant for InstallState::State. The text itself is what the pages receive, so changing
// a word here changes what they must compare with.
inline constexpr std::string_view kStateInitializing = "initializing";
inline constexpr std::string_view kStateCheckingCache = "checking_cache";
inline constexpr std::string_view kStateValidating = "validating";
inline constexpr std::string_view kStateInstalling = "installing";
inline constexpr std::string_view kStatePaused = "paused";
inline constexpr std::string_view kStateError = "error";
inline constexpr std::string_view kStateStopped = "stopped";
inline constexpr std::string_view kStateSuccessful = "successful";

struct InstallState {
  std::string State;
  std::string Message;
  int32_t CompleteCurrent{};
  int32_t CompleteMax{};
  float CompletePercent{};
  Timestamp StartTime;
  int32_t DurationSec{};
  int32_t TotalFilesToUnpack{};
  int32_t FilesUnpacked{};
  int32_t TotalFileSizeToDownloadKB{};
  int32_t FileSizeDownloadedKB{};
  float DownloadSpeedKbps{};
  std::vector<DownloadThreadState> DownloadThreads;
  std::string ErrorMessage;
  // The figures below tell which part of the run sets its pace. Write and
  // verify: the downloaded chunk files checked and written into the game
  // files (KB and count), and how fast over the last seconds.
  int32_t FilesDownloaded{};
  int32_t FilesWritten{};
  int32_t WrittenKB{};
  float WriteSpeedKbps{};
  // The download limit the run keeps to; 0: none.
  int32_t SpeedLimitKbps{};
  // Units of CompleteCurrent per second over the last seconds of the current
  // phase: how fast a phase without download figures moves.
  float CompleteRate{};
  // No byte has arrived for a while although downloads are left; the reason
  // names the host and its last error (or that it does not answer).
  bool Stalled{};
  std::string StallReason;
  // Downloads wait while a game runs (the player's choice for that time);
  // the run is not paused and nothing is expected to arrive.
  bool HeldForGame{};
};
// The field table of an install snapshot under a record name of its own: the
// install service hands out the same record as "InstallProgress".
template <class S>
constexpr auto InstallStateTable(std::string_view name) {
  return record(
      name, field("State", &S::State), field("Message", &S::Message), field("CompleteCurrent", &S::CompleteCurrent),
      field("CompleteMax", &S::CompleteMax), field("CompletePercent", &S::CompletePercent),
      field("StartTime", &S::StartTime), field("DurationSec", &S::DurationSec),
      field("TotalFilesToUnpack", &S::TotalFilesToUnpack), field("FilesUnpacked", &S::FilesUnpacked),
      field("TotalFileSizeToDownloadKB", &S::TotalFileSizeToDownloadKB),
      field("FileSizeDownloadedKB", &S::FileSizeDownloadedKB), field("DownloadSpeedKbps", &S::DownloadSpeedKbps),
      field("DownloadThreads", &S::DownloadThreads), field("ErrorMessage", &S::ErrorMessage),
      field("FilesDownloaded", &S::FilesDownloaded), field("FilesWritten", &S::FilesWritten),
      field("WrittenKB", &S::WrittenKB), field("WriteSpeedKbps", &S::WriteSpeedKbps),
      field("SpeedLimitKbps", &S::SpeedLimitKbps), field("CompleteRate", &S::CompleteRate),
      field("Stalled", &S::Stalled), field("StallReason", &S::StallReason), field("HeldForGame", &S::HeldForGame));
}
constexpr auto Describe(std::type_identity<InstallState>) { return InstallStateTable<InstallState>("InstallState"); }

}  // namespace orv::installer
