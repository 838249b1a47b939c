#include "app/self_install.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/app_info.h"
#include "base/fs.h"
#include "platform/scheme/scheme_registrar.h"
#include "platform/system/process.h"
#include "services/orvanta_scheme/orvanta_scheme.h"

namespace orv {

namespace {

constexpr std::string_view kProgramFile = "orvanta-launcher";
// Read by the program from beside itself, so it travels with the program.
constexpr std::string_view kSettingsFile = "orvanta-settings.json";

std::string IconPath(const SelfInstallPlaces& places, int size) {
  return fmt::format("{}/{}x{}/apps/{}.png", places.icons_dir, size, size, kIconName);
}

DesktopSchemeRegistrar RegistrarFor(const SelfInstallPlaces& places) {
  return DesktopSchemeRegistrar({.applications_dir = places.applications_dir,
                                 .mimeapps_path = places.mimeapps_path,
                                 .update_tool = places.update_tool});
}

bool SameFile(const std::string& a, const std::string& b) {
  auto sa = Stat(a);
  auto sb = Stat(b);
  return sa && sb && sa->device == sb->device && sa->inode == sb->inode;
}

// Copies through a new file renamed into place: the installed copy may be
// running (an update over it), and a copy cut short must never be started.
Status CopyInto(const std::string& from, const std::string& to, mode_t mode) {
  if (SameFile(from, to)) return {};
  return CopyFileAtomic(from, to, mode);
}

}  // namespace

std::string SelfInstallPlaces::ProgramPath() const { return JoinPath(program_dir, kProgramFile); }

Result<SelfInstallPlaces> DefaultSelfInstallPlaces() {
  auto scheme = DefaultDesktopSchemeRegistrarOptions();
  if (!scheme) return Fail(scheme.error());
  SelfInstallPlaces p;
  const std::string data_home = DirName(scheme->applications_dir);
  p.program_dir = JoinPath(data_home, "Orvanta Industries/Orvanta Launcher");
  p.applications_dir = scheme->applications_dir;
  p.icons_dir = JoinPath(data_home, "icons/hicolor");
  p.mimeapps_path = scheme->mimeapps_path;
  return p;
}

std::string MenuEntry(std::string_view program) {
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name={0}\n"
      "Comment=Install, update and play Orvanta Industries games\n"
      "Exec={1}\n"
      "Icon={2}\n"
      "Terminal=false\n"
      "Categories=Game;\n",
      kAppName, DesktopExecArgument(program), kIconName);
}

bool IsInstalledCopy(const std::string& program, const SelfInstallPlaces& places) {
  return SameFile(program, places.ProgramPath());
}

Result<std::string> InstallForUser(const SelfInstallPlaces& places, const SelfInstallSource& source) {
  // The icons first: a program that does not carry them installs nothing.
  std::vector<std::pair<std::string, std::string_view>> icons;
  for (const int size : kIconSizes) {
    const std::string name = fmt::format("/img/icon/orvanta-{}.png", size);
    auto asset = source.assets != nullptr ? source.assets->Find(name) : std::nullopt;
    if (!asset) return Fail(Errorf("the program carries no icon {}", name));
    icons.emplace_back(IconPath(places, size), asset->data);
  }

  if (auto s = MkdirAll(places.program_dir, 0755); !s) return Fail(s.error());
  const std::string program = places.ProgramPath();
  if (auto s = CopyInto(source.program, program, 0755); !s) return Fail(s.error());
  const std::string settings = JoinPath(DirName(source.program), kSettingsFile);
  if (Exists(settings).value_or(false)) {
    if (auto s = CopyInto(settings, JoinPath(places.program_dir, kSettingsFile), 0644); !s) return Fail(s.error());
  }

  for (const auto& [path, data] : icons) {
    if (auto s = MkdirAll(DirName(path), 0755); !s) return Fail(s.error());
    if (auto s = WriteFileAtomic(path, data, 0644); !s) return Fail(s.error());
  }
  if (auto s = MkdirAll(places.applications_dir, 0755); !s) return Fail(s.error());
  if (auto s = WriteFileAtomic(JoinPath(places.applications_dir, kMenuEntryFile), MenuEntry(program), 0644); !s) {
    return Fail(s.error());
  }
  // Last, so links only lead to a program that is complete.
  if (auto s = RegistrarFor(places).Register(scheme::kSchemeName, program); !s) return Fail(s.error());
  return program;
}

Result<std::vector<std::string>> UninstallForUser(const SelfInstallPlaces& places) {
  std::vector<std::string> removed;
  // The scheme first: no link leads to a program about to go.
  DesktopSchemeRegistrar registrar = RegistrarFor(places);
  const bool had_scheme = registrar.IsRegistered(scheme::kSchemeName);
  if (auto s = registrar.Unregister(scheme::kSchemeName); !s) return Fail(s.error());
  if (had_scheme) removed.push_back(registrar.DesktopFilePath(scheme::kSchemeName));

  std::vector<std::string> files{JoinPath(places.applications_dir, kMenuEntryFile)};
  for (const int size : kIconSizes) files.push_back(IconPath(places, size));
  files.push_back(JoinPath(places.program_dir, kSettingsFile));
  files.push_back(places.ProgramPath());
  for (const std::string& path : files) {
    auto r = RemoveFile(path);
    if (!r) return Fail(r.error());
    if (*r) removed.push_back(path);
  }
  // The folders only when they hold nothing else (a user's own files stay).
  for (const std::string& dir : {places.program_dir, DirName(places.program_dir)}) {
    if (RemoveEmptyDir(dir).value_or(false)) removed.push_back(dir);
  }
  return removed;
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
  std::fflush(out);
  char answer[64];
  if (std::fgets(answer, sizeof answer, in) == nullptr) return false;
  return answer[0] != 'n' && answer[0] != 'N';
}

}  // namespace orv
