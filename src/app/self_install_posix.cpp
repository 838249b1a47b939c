// Installing for the user on a freedesktop.org desktop: the program under
// $XDG_DATA_HOME, a menu entry, icons in the hicolor theme, and the URL
// scheme's desktop entry with the user's default for it.
#include <fmt/format.h>
#include <sys/stat.h>

#include "app/self_install.h"
#include "app/self_install_internal.h"
#include "base/app_info.h"
#include "base/fs.h"
#include "platform/scheme/scheme_registrar.h"
#include "services/orvanta_scheme/orvanta_scheme.h"

namespace orv {

namespace {

constexpr std::string_view kProgramFile = "orvanta-launcher";

// Size 48 gives <icons_dir>/48x48/apps/industries.orvanta.launcher.png. Install and uninstall both
// take their paths from here, so a changed layout would leave icons of earlier installs behind.
std::string IconPath(const SelfInstallPlaces& places, int size) {
  return fmt::format("{}/{}x{}/apps/{}.png", places.icons_dir, size, size, kIconName);
}

// The desktop database is refreshed once, after everything is written.
DesktopSchemeRegistrar RegistrarFor(const SelfInstallPlaces& places) {
  return DesktopSchemeRegistrar(
      {.applications_dir = places.applications_dir, .mimeapps_path = places.mimeapps_path, .update_tool = ""});
}

void RefreshDesktopCaches(const SelfInstallPlaces& places) {
  if (!places.update_tool.empty() && Exists(places.applications_dir).value_or(false)) {
    RunDesktopTool(places.update_tool, {places.applications_dir});
  }
  RefreshIconTheme(places.icons_dir, places.icon_cache_tool);
}

// A link at `link` that an installation made: one to a program folder of
// ours (the user may have moved the data folder since).
bool IsOurLink(const std::string& link) {
  auto info = Lstat(link);
  if (!info || !S_ISLNK(info->mode)) return false;
  auto target = ReadLink(link);
  return target && target->ends_with(fmt::format("/Orvanta Industries/Orvanta Launcher/{}", kProgramFile));
}

// What the link handler's entry starts: the program through the link, when
// the link's own path needs no quoting and nothing of the user's lies where
// it goes; else the program itself, quoted.
std::string ProgramForLinks(const SelfInstallPlaces& places) {
  const std::string program = places.ProgramPath();
  const std::string link = places.ProgramLinkPath();
  if (places.bin_dir.empty() || NeedsExecQuoting(link)) return program;
  if (auto info = Lstat(link); info) {
    if (!IsOurLink(link)) return program;
    if (ReadLink(link).value_or("") == program) return link;
    if (!Remove(link)) return program;
  } else if (!info.error().Is(ErrNotExist)) {
    return program;
  }
  if (!MkdirAll(places.bin_dir, 0755) || !MakeSymlink(program, link)) return program;
  return link;
}

}  // namespace

std::string SelfInstallPlaces::ProgramPath() const { return JoinPath(program_dir, kProgramFile); }
std::string SelfInstallPlaces::ProgramLinkPath() const { return JoinPath(bin_dir, kProgramFile); }

Result<SelfInstallPlaces> DefaultSelfInstallPlaces() {
  auto scheme = DefaultDesktopSchemeRegistrarOptions();
  if (!scheme) return Fail(scheme.error());
  SelfInstallPlaces p;
  const std::string data_home = DirName(scheme->applications_dir);
  p.program_dir = JoinPath(data_home, "Orvanta Industries/Orvanta Launcher");
  p.applications_dir = scheme->applications_dir;
  p.icons_dir = JoinPath(data_home, "icons/hicolor");
  p.mimeapps_path = scheme->mimeapps_path;
  // Where the base-directory rules put the user's programs, whatever
  // $XDG_DATA_HOME says.
  if (auto home = HomeDir()) p.bin_dir = JoinPath(*home, ".local/bin");
  return p;
}

// The path goes through DesktopExecArgument because an Exec line is split at spaces and the
// default program folder contains some. Icon is a theme name without folder or extension, and must
// equal the file name that IconPath builds.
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

Result<std::string> InstallForUser(const SelfInstallPlaces& places, const SelfInstallSource& source) {
  // The icons first: a program that does not carry them installs nothing.
  std::vector<std::pair<std::string, std::string_view>> icons;
  for (const int size : kIconSizes) {
    const std::string name = fmt::format("/img/icon/orvanta-{}.png", size);
    auto asset = source.assets != nullptr ? source.assets->Find(name) : std::nullopt;
    if (!asset) return Fail(Errorf("the program carries no icon {}", name));
    icons.emplace_back(IconPath(places, size), asset->data);
  }

  if (auto s = self_install_internal::CopyProgram(places, source); !s) return Fail(s.error());
  const std::string program = places.ProgramPath();

  for (const auto& [path, data] : icons) {
    if (auto s = MkdirAll(DirName(path), 0755); !s) return Fail(s.error());
    if (auto s = WriteFileAtomic(path, data, 0644); !s) return Fail(s.error());
  }
  if (auto s = MkdirAll(places.applications_dir, 0755); !s) return Fail(s.error());
  if (auto s = WriteFileAtomic(JoinPath(places.applications_dir, kMenuEntryFile), MenuEntry(program), 0644); !s) {
    return Fail(s.error());
  }
  // Last, so links only lead to a program that is complete.
  if (auto s = RegistrarFor(places).Register(scheme::kSchemeName, ProgramForLinks(places)); !s) {
    return Fail(s.error());
  }
  RefreshDesktopCaches(places);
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
  for (const std::string& path : files) {
    auto r = RemoveFile(path);
    if (!r) return Fail(r.error());
    if (*r) removed.push_back(path);
  }
  // Only the link to this program: one to another data folder's stays with it.
  if (const std::string link = places.ProgramLinkPath();
      !places.bin_dir.empty() && IsOurLink(link) && ReadLink(link).value_or("") == places.ProgramPath()) {
    if (auto s = Remove(link); !s) return Fail(s.error());
    removed.push_back(link);
  }
  if (auto s = self_install_internal::RemoveProgram(places, removed); !s) return Fail(s.error());
  RefreshDesktopCaches(places);
  return removed;
}

}  // namespace orv
