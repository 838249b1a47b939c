/*
 * Copies the program into its per-user folder, removes it again, and runs both as console
 * commands. CopyProgram and RemoveProgram are the file steps within InstallForUser and
 * UninstallForUser; the two Run functions print the outcome of those and turn it into an exit
 * status of 0 or 1. The settings file beside the program is optional throughout.
 */
#include "app/self_install.h"

#include <fmt/format.h>

#include <cstdlib>

#include "app/self_install_internal.h"
#include "base/app_info.h"
#include "base/fs.h"
#include "platform/system/process.h"

namespace orv {

namespace {

// Read by the program from beside itself, so it travels with the program.
constexpr std::string_view kSettingsFile = "orvanta-settings.json";

// Compares device and inode, so two different paths to one file match. When either Stat fails, as
// for a target not yet installed, the files count as different.
bool SameFile(const std::string& a, const std::string& b) {
  auto sa = Stat(a);
  auto sb = Stat(b);
  return sa && sb && sa->device == sb->device && sa->inode == sb->inode;
}

// Copies through a new file renamed into place: the installed copy may be
// running (an update over it), and a copy cut short must never be started.
Status CopyInto(const std::string& from, const std::string& to, mode_t mode) {
  // Installing from the installed copy itself leaves the file alone instead of replacing it with
  // its own copy.
  if (SameFile(from, to)) return {};
  return CopyFileAtomic(from, to, mode);
}

}  // namespace

namespace self_install_internal {

Status CopyProgram(const SelfInstallPlaces& places, const SelfInstallSource& source) {
  if (auto s = MkdirAll(places.program_dir, 0755); !s) return Fail(s.error());
  if (auto s = CopyInto(source.program, places.ProgramPath(), 0755); !s) return Fail(s.error());
  const std::string settings = JoinPath(DirName(source.program), kSettingsFile);
  // A check that fails counts as no settings file, and the install goes on without it.
  if (Exists(settings).value_or(false)) {
    if (auto s = CopyInto(settings, JoinPath(places.program_dir, kSettingsFile), 0644); !s) return Fail(s.error());
  }
  return {};
}

Status RemoveProgram(const SelfInstallPlaces& places, std::vector<std::string>& removed) {
  for (const std::string& path : {JoinPath(places.program_dir, kSettingsFile), places.ProgramPath()}) {
    auto r = RemoveFile(path);
    if (!r) return Fail(r.error());
    // Only files that were really there are listed, which is how a second uninstall ends up with
    // an empty list.
    if (*r) removed.push_back(path);
  }
  // The folders only when they hold nothing else (a user's own files stay).
  for (const std::string& dir : {places.program_dir, DirName(places.program_dir)}) {
    // The inner folder goes first, since its parent cannot be empty before that. A folder that
    // stays is not an error.
    if (RemoveEmptyDir(dir).value_or(false)) removed.push_back(dir);
  }
  return {};
}

}  // namespace self_install_internal

bool IsInstalledCopy(const std::string& program, const SelfInstallPlaces& places) {
  return SameFile(program, places.ProgramPath());
}

int RunInstallCommand(const SelfInstallPlaces& places, const SelfInstallSource& source, bool start,
                      const std::vector<std::string>& start_args, std::FILE* out) {
  auto program = InstallForUser(places, source);
  if (!program) {
    fmt::print(out, "Installing {} failed: {}\n", kAppName, program.error().Message());
    return 1;
  }
  fmt::print(out, "{} is installed in {}.\n", kAppName, places.program_dir);
  fmt::print(out, "It is in the application menu and opens orvanta:// links.\n");
  if (!start) return 0;
  // A failed start gives status 1, but the installation is kept.
  if (auto pid = SpawnDetached(*program, start_args, places.program_dir); !pid) {
    fmt::print(out, "Starting {} failed: {}\n", *program, pid.error().Message());
    return 1;
  }
  return 0;
}

int RunUninstallCommand(const SelfInstallPlaces& places, std::FILE* out) {
  auto removed = UninstallForUser(places);
  if (!removed) {
    fmt::print(out, "Uninstalling {} failed: {}\n", kAppName, removed.error().Message());
    return 1;
  }
  if (removed->empty()) {
    fmt::print(out, "{} is not installed for this user: nothing was removed.\n", kAppName);
  } else {
    for (const std::string& path : *removed) fmt::print(out, "Removed {}\n", path);
    fmt::print(out, "{} is uninstalled.\n", kAppName);
  }
  fmt::print(out, "Your games and their data stay where they are, and so do the launcher's settings in {}.\n",
             GetAppDataPath());
  return 0;
}

bool AskOnConsole(std::FILE* in, std::FILE* out, std::string_view question) {
  fmt::print(out, "{} [Y/n] ", question);
  // The question ends without a newline, so it could sit in the buffer while fgets waits.
  std::fflush(out);
  char answer[64];
  if (std::fgets(answer, sizeof answer, in) == nullptr) return false;
  // Only the first character counts: Enter alone reads as a newline and means yes, "No" means no.
  return answer[0] != 'n' && answer[0] != 'N';
}

}  // namespace orv
