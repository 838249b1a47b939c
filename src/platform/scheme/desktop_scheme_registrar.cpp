#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>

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

// Runs the desktop-database tool on the folder and waits for it. Systems
// without it (no desktop environment) need no refresh, so failing to start
// it is no error; its outcome is not ours to judge either.
void RefreshDesktopDatabase(const std::string& tool, const std::string& dir) {
  if (tool.empty()) return;
  posix_spawn_file_actions_t actions;
  if (::posix_spawn_file_actions_init(&actions) != 0) return;
  for (int fd : {0, 1, 2})
    ::posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  std::string arg0 = tool, arg1 = dir;
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, tool.c_str(), &actions, nullptr, argv, environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// Replaces the file's content through a new file beside it, so that a
// failure half-way never leaves the user's list cut short. A list that is a
// link to another file (kept elsewhere by the user) is replaced where it lies.
Status ReplaceFile(const std::string& path, std::string_view data) {
  std::string target = path;
  if (char resolved[PATH_MAX]; ::realpath(path.c_str(), resolved) != nullptr) target = resolved;
  return WriteFileAtomic(target, data, 0644);
}

}  // namespace

Result<DesktopSchemeRegistrarOptions> DefaultDesktopSchemeRegistrarOptions() {
  DesktopSchemeRegistrarOptions o;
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

std::string DesktopExecArgument(std::string_view arg) {
  // Inside a quoted argument, '"', '`', '$' and '\' take a backslash.
  std::string quoted = "\"";
  for (const char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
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

std::string DesktopSchemeRegistrar::DesktopFilePath(std::string_view scheme) const {
  return JoinPath(options_.applications_dir, SchemeDesktopFileName(scheme));
}

Status DesktopSchemeRegistrar::Register(std::string_view scheme, const std::string& program) {
  if (options_.applications_dir.empty() || options_.mimeapps_path.empty()) {
    return Fail("no folder for desktop entries is known");
  }
  if (auto s = MkdirAll(options_.applications_dir, 0755); !s) return s;
  if (auto s = WriteFile(DesktopFilePath(scheme), SchemeDesktopEntry(scheme, program), 0644); !s) return s;

  std::string mimeapps;
  if (auto text = ReadFile(options_.mimeapps_path)) {
    mimeapps = std::move(*text);
  } else if (!text.error().Is(ErrNotExist)) {
    return Fail(text.error());
  }
  if (auto s = MkdirAll(DirName(options_.mimeapps_path), 0755); !s) return s;
  const std::string updated = SetDefaultApplication(mimeapps, MimeType(scheme), SchemeDesktopFileName(scheme));
  if (updated != mimeapps) {
    if (auto s = ReplaceFile(options_.mimeapps_path, updated); !s) return s;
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
