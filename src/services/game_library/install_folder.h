// The file work behind uninstalling and moving an installed branch. The local
// manifest says which files the launcher put there; everything else in the
// folder (saves, settings, mods) belongs to the player.
#pragma once

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "packer/manifest.h"

namespace orv::library {

inline const Error ErrFolderNotEmpty = Error::Kind("the new folder is not empty");
inline const Error ErrMoveIntoItself = Error::Kind("the new folder is inside the install folder");
inline const Error ErrMoveCancelled = Error::Kind("the move was cancelled");
inline const Error ErrCopyDiffers = Error::Kind("a copied file differs from the local manifest");

// The launcher's own folder inside an install folder.
inline constexpr std::string_view kLauncherFolder = "orvanta";

// Paths relative to the install folder, "/"-separated.
struct UninstallPlan {
  std::vector<std::string> listed;    // listed by the local manifest and present
  std::vector<std::string> unlisted;  // present, not listed, outside the launcher's folder
};

// What uninstalling `install_dir` under `manifest` would remove and leave.
// Links are never followed, and listed paths that would lead outside the
// folder are ignored.
Result<UninstallPlan> PlanUninstall(const std::string& install_dir, const packer::Manifest& manifest);

// Removes the planned files (the unlisted ones too when asked), the
// launcher's folder, then every folder left empty, the install folder
// included. Goes on after a failure and returns the first one.
Status RemoveInstall(const std::string& install_dir, const UninstallPlan& plan, bool remove_unlisted);

struct MoveProgress {
  std::string State;  // "copying", "verifying", "done"
  int64_t FilesDone{};
  int64_t FilesTotal{};
  int64_t BytesDone{};
  int64_t BytesTotal{};
};
constexpr auto Describe(std::type_identity<MoveProgress>) {
  using M = MoveProgress;
  return record("MoveProgress", field("State", &M::State), field("FilesDone", &M::FilesDone),
                field("FilesTotal", &M::FilesTotal), field("BytesDone", &M::BytesDone),
                field("BytesTotal", &M::BytesTotal));
}

// Brings the install folder `from` to `to`, which must not exist or be an
// empty folder: renamed on the same file system (returns true), else copied
// whole and every file the manifest lists verified at the new place (returns
// false; `from` is left for the caller to delete once the new place is in
// use). On failure or stop, nothing of `from` has changed and what was copied
// is gone again.
Result<bool> MoveInstallFolder(const std::string& from, const std::string& to, const packer::Manifest& manifest,
                               const std::function<void(const MoveProgress&)>& progress, std::stop_token stop = {});

}  // namespace orv::library
