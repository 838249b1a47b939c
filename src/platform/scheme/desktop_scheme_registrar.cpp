#include <fcntl.h>
#include <fmt/format.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "base/app_info.h"
#include "base/fs.h"
#include "base/log.h"
#include "base/strings.h"
#include "platform/scheme/scheme_registrar.h"

extern char** environ;

namespace orv {

namespace {

constexpr std::string_view kDefaultSection = "[Default Applications]";

std::string MimeType(std::string_view scheme) { return fmt::format("x-scheme-handler/{}", scheme); }

void RefreshDesktopDatabase(const std::string& tool, const std::string& dir) {
  if (!tool.empty()) RunDesktopTool(tool, {dir});
}

using Owner = DesktopSchemeRegistrarOptions::Owner;

Status HandOver(const std::string& path, const std::optional<Owner>& owner) {
  if (!owner) return {};
  if (::chown(path.c_str(), static_cast<uid_t>(owner->uid), static_cast<gid_t>(owner->gid)) != 0)
    return Fail(SysError(errno, "chown", path));
  return {};
}

// MkdirAll, with every folder it makes handed to the owner: an
// administrator making ~/.local/share must not leave the user locked out.
Status MakeFolders(const std::string& path, const std::optional<Owner>& owner) {
  std::vector<std::string> missing;
  for (std::string dir = path; !dir.empty() && dir != "/" && !Exists(dir).value_or(true); dir = DirName(dir)) {
    missing.push_back(dir);
  }
  if (auto s = MkdirAll(path, 0755); !s) return s;
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (auto s = HandOver(*it, owner); !s) return s;
  }
  return {};
}

// Replaces the file's content through a new file beside it, so that a
// failure half-way never leaves the user's list cut short. A list that is a
// link to another file (kept elsewhere by the user) is replaced where it lies.
Status ReplaceFile(const std::string& path, std::string_view data, const std::optional<Owner>& owner) {
  std::string target = path;
  if (char resolved[PATH_MAX]; ::realpath(path.c_str(), resolved) != nullptr) target = resolved;
  if (auto s = WriteFileAtomic(target, data, 0644); !s) return s;
  return HandOver(target, owner);
}

// The user an administrator works for: the consent program and sudo both
// name the user who asked.
std::optional<Owner> InvokingUser() {
  if (::geteuid() != 0) return std::nullopt;
  for (const char* name : {"PKEXEC_UID", "SUDO_UID"}) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') continue;
    char* end = nullptr;
    const unsigned long uid = std::strtoul(text, &end, 10);
    if (*end != '\0' || uid == 0) continue;
    const passwd* pw = ::getpwuid(static_cast<uid_t>(uid));
    if (pw == nullptr) continue;
    return Owner{.uid = pw->pw_uid, .gid = pw->pw_gid};
  }
  return std::nullopt;
}

}  // namespace

void RunDesktopTool(const std::string& tool, const std::vector<std::string>& args) {
  posix_spawn_file_actions_t actions;
  if (::posix_spawn_file_actions_init(&actions) != 0) return;
  for (int fd : {0, 1, 2})
    ::posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  std::vector<std::string> strings{tool};
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : strings) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

void RefreshIconTheme(const std::string& theme_dir, const std::string& tool) {
  if (!Exists(theme_dir).value_or(false)) return;
  // The desktop trusts a cache only while it is newer than the folder.
  (void)::utimensat(AT_FDCWD, theme_dir.c_str(), nullptr, 0);
  if (tool.empty() || !Exists(JoinPath(theme_dir, "icon-theme.cache")).value_or(false)) return;
  // The user's theme folder has no index of its own: the system's theme has it.
  RunDesktopTool(tool, {"--quiet", "--ignore-theme-index", "--force", theme_dir});
}

Result<DesktopSchemeRegistrarOptions> DefaultDesktopSchemeRegistrarOptions() {
  DesktopSchemeRegistrarOptions o;
  if (auto user = InvokingUser()) {
    // The administrator's environment says nothing about the user's folders
    // (the consent program clears it): the user's home has the defaults.
    const passwd* pw = ::getpwuid(static_cast<uid_t>(user->uid));
    if (pw == nullptr || pw->pw_dir == nullptr) return Fail("the invoking user has no home folder");
    o.applications_dir = JoinPath(pw->pw_dir, ".local/share/applications");
    o.mimeapps_path = JoinPath(pw->pw_dir, ".config/mimeapps.list");
    o.owner = user;
    return o;
  }
  const char* data_home = std::getenv("XDG_DATA_HOME");
  if (data_home != nullptr && data_home[0] == '/') {
    o.applications_dir = JoinPath(data_home, "applications");
  } else {
    auto home = HomeDir();
    if (!home) return Fail(home.error());
    o.applications_dir = JoinPath(*home, ".local/share/applications");
  }
  auto config = UserConfigDir();
  if (!config) return Fail(config.error());
  o.mimeapps_path = JoinPath(*config, "mimeapps.list");
  return o;
}

std::string SchemeDesktopFileName(std::string_view scheme) { return fmt::format("{}-url-handler.desktop", scheme); }

bool NeedsExecQuoting(std::string_view arg) {
  return arg.empty() || arg.find_first_of(" \t\n\"'\\><~|&;$*?#()`") != std::string_view::npos;
}

std::string DesktopExecArgument(std::string_view arg) {
  // An argument without reserved characters stays bare: the generic opener
  // of xdg-open takes the first word of Exec as the program, quotes and all.
  // Inside a quoted argument, '"', '`', '$' and '\' take a backslash.
  std::string quoted;
  if (NeedsExecQuoting(arg)) {
    quoted = "\"";
    for (const char c : arg) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
      quoted += c;
    }
    quoted += '"';
  } else {
    quoted = arg;
  }
  // A literal '%' is "%%" (field codes), then the whole value is a string
  // value of the file, whose own escapes come last.
  std::string out;
  for (const char c : quoted) {
    switch (c) {
      case '%':
        out += "%%";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string SchemeDesktopEntry(std::string_view scheme, std::string_view program) {
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name={0}\n"
      "Comment=Opens {1} links in the {0}\n"
      "Exec={2} %u\n"
      "Terminal=false\n"
      "NoDisplay=true\n"
      "MimeType={3};\n",
      kAppName, scheme, DesktopExecArgument(program), MimeType(scheme));
}

std::string SetDefaultApplication(std::string_view mimeapps, std::string_view mime_type, std::string_view desktop_id) {
  const std::string entry = fmt::format("{}={}", mime_type, desktop_id);
  std::vector<std::string> lines = Split(mimeapps, "\n");
  if (!lines.empty() && lines.back().empty()) lines.pop_back();  // the final line break

  std::optional<size_t> section;   // the header's line
  std::optional<size_t> last;      // the section's last non-empty line
  std::optional<size_t> existing;  // the mime type's line in it
  bool in_section = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string_view t = TrimSpace(lines[i]);
    if (t.starts_with("[")) {
      in_section = !section && t == kDefaultSection;
      if (in_section) {
        section = i;
        last = i;
      }
      continue;
    }
    if (!in_section || t.empty()) continue;
    last = i;
    const size_t eq = t.find('=');
    if (!existing && eq != std::string_view::npos && TrimSpace(t.substr(0, eq)) == mime_type) existing = i;
  }

  if (existing) {
    lines[*existing] = entry;
  } else if (section) {
    lines.insert(lines.begin() + static_cast<ptrdiff_t>(*last + 1), entry);
  } else {
    if (!lines.empty() && !TrimSpace(lines.back()).empty()) lines.emplace_back();
    lines.emplace_back(kDefaultSection);
    lines.push_back(entry);
  }
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

std::string RemoveDefaultApplication(std::string_view mimeapps, std::string_view mime_type,
                                     std::string_view desktop_id) {
  std::vector<std::string> lines = Split(mimeapps, "\n");
  const bool final_break = !lines.empty() && lines.back().empty();
  if (final_break) lines.pop_back();
  std::string out;
  bool in_section = false;
  for (const std::string& line : lines) {
    const std::string_view t = TrimSpace(line);
    if (t.starts_with("[")) in_section = t == kDefaultSection;
    const size_t eq = t.find('=');
    if (in_section && eq != std::string_view::npos && TrimSpace(t.substr(0, eq)) == mime_type &&
        TrimSpace(t.substr(eq + 1)) == desktop_id) {
      continue;
    }
    out += line + "\n";
  }
  if (!final_break && !out.empty()) out.pop_back();
  return out;
}

std::string DesktopSchemeRegistrar::DesktopFilePath(std::string_view scheme) const {
  return JoinPath(options_.applications_dir, SchemeDesktopFileName(scheme));
}

Status DesktopSchemeRegistrar::Register(std::string_view scheme, const std::string& program) {
  if (options_.applications_dir.empty() || options_.mimeapps_path.empty()) {
    return Fail("no folder for desktop entries is known");
  }
  if (auto s = MakeFolders(options_.applications_dir, options_.owner); !s) return s;
  if (auto s = WriteFile(DesktopFilePath(scheme), SchemeDesktopEntry(scheme, program), 0644); !s) return s;
  if (auto s = HandOver(DesktopFilePath(scheme), options_.owner); !s) return s;

  std::string mimeapps;
  if (auto text = ReadFile(options_.mimeapps_path)) {
    mimeapps = std::move(*text);
  } else if (!text.error().Is(ErrNotExist)) {
    return Fail(text.error());
  }
  if (auto s = MakeFolders(DirName(options_.mimeapps_path), options_.owner); !s) return s;
  const std::string updated = SetDefaultApplication(mimeapps, MimeType(scheme), SchemeDesktopFileName(scheme));
  if (updated != mimeapps) {
    if (auto s = ReplaceFile(options_.mimeapps_path, updated, options_.owner); !s) return s;
  }
  RefreshDesktopDatabase(options_.update_tool, options_.applications_dir);
  return {};
}

Status DesktopSchemeRegistrar::Unregister(std::string_view scheme) {
  if (options_.applications_dir.empty() || options_.mimeapps_path.empty()) {
    return Fail("no folder for desktop entries is known");
  }
  if (auto text = ReadFile(options_.mimeapps_path)) {
    const std::string updated = RemoveDefaultApplication(*text, MimeType(scheme), SchemeDesktopFileName(scheme));
    if (updated != *text) {
      if (auto s = ReplaceFile(options_.mimeapps_path, updated, options_.owner); !s) return s;
    }
  } else if (!text.error().Is(ErrNotExist)) {
    return Fail(text.error());
  }
  if (::unlink(DesktopFilePath(scheme).c_str()) != 0 && errno != ENOENT) {
    return Fail(SysError(errno, "remove", DesktopFilePath(scheme)));
  }
  RefreshDesktopDatabase(options_.update_tool, options_.applications_dir);
  return {};
}

bool DesktopSchemeRegistrar::IsRegistered(std::string_view scheme) {
  if (options_.applications_dir.empty()) return false;
  return Exists(DesktopFilePath(scheme)).value_or(false);
}

SchemeRegistrar& SystemSchemeRegistrar() {
  static DesktopSchemeRegistrar* const registrar = [] {
    auto options = DefaultDesktopSchemeRegistrarOptions();
    if (!options) Logf("[scheme] no folder for desktop entries: {}", options.error().Message());
    // Without a home folder there is nowhere to register; registering then
    // fails and the launcher runs without deep links.
    return new DesktopSchemeRegistrar(options.value_or(DesktopSchemeRegistrarOptions{}));
  }();
  return *registrar;
}

}  // namespace orv
