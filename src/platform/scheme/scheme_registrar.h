// Making the launcher the handler of its URL scheme, so that links in
// e-mails and on web pages open it. On Linux a desktop entry announces the
// scheme and the user's default-applications list points the scheme at it;
// on Windows the same job is done by three registry values, whose exact form
// is produced here for every platform.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace orv {

class SchemeRegistrar {
 public:
  virtual ~SchemeRegistrar() = default;
  // Makes `program` the handler of links of `scheme`. Running it again
  // overwrites the same entries. A refusal by the system keeps its system
  // error (portable code 5 for access denied).
  virtual Status Register(std::string_view scheme, const std::string& program) = 0;
  // Whether the scheme's entry exists, wherever it points.
  virtual bool IsRegistered(std::string_view scheme) = 0;
};

// The registrar of this system, for the current user.
SchemeRegistrar& SystemSchemeRegistrar();

// --- Linux: desktop entry and default application ---------------------------------

struct DesktopSchemeRegistrarOptions {
  std::string applications_dir;  // where the desktop entry goes
  std::string mimeapps_path;     // the user's default-applications list
  // Refreshes the desktop database after a change; its absence is fine.
  std::string update_tool = "update-desktop-database";
  // The user whose files these are, when an administrator writes them for
  // that user: what is written is handed over to them.
  struct Owner {
    uint32_t uid = 0;
    uint32_t gid = 0;
  };
  std::optional<Owner> owner;
};
// $XDG_DATA_HOME/applications (else ~/.local/share/applications) and
// $XDG_CONFIG_HOME/mimeapps.list (else ~/.config/mimeapps.list). Run as the
// administrator on behalf of a user (PKEXEC_UID or SUDO_UID set), the places
// in that user's home and that user as the owner, so that the user's links
// open the launcher, not the administrator's.
Result<DesktopSchemeRegistrarOptions> DefaultDesktopSchemeRegistrarOptions();

class DesktopSchemeRegistrar final : public SchemeRegistrar {
 public:
  explicit DesktopSchemeRegistrar(DesktopSchemeRegistrarOptions options) : options_(std::move(options)) {}
  Status Register(std::string_view scheme, const std::string& program) override;
  bool IsRegistered(std::string_view scheme) override;
  // Removes the scheme's desktop entry and the default that points at it;
  // a default the user pointed elsewhere stays. Nothing to remove is fine.
  Status Unregister(std::string_view scheme);
  [[nodiscard]] std::string DesktopFilePath(std::string_view scheme) const;

 private:
  DesktopSchemeRegistrarOptions options_;
};

// Runs one of the desktop's cache tools (found on $PATH) with `args` and
// waits for it. Systems without the tool (no desktop environment) need no
// refresh, so failing to start it is no error; its outcome is not ours to
// judge either.
void RunDesktopTool(const std::string& tool, const std::vector<std::string>& args);

// After icons below `theme_dir` (an icon theme's folder, such as
// ~/.local/share/icons/hicolor) changed: marks the folder changed, so that a
// cache made before is no longer trusted, and rebuilds a cache that is there
// with `tool` (gtk-update-icon-cache). None is made where there was none:
// without one the desktop reads the folder itself and sees the change, and a
// cache made here would hide the icons that other programs add later without
// refreshing it. A missing folder is left alone.
void RefreshIconTheme(const std::string& theme_dir, const std::string& tool);

// "<scheme>-url-handler.desktop"
std::string SchemeDesktopFileName(std::string_view scheme);
// The desktop entry that opens `program` with the link as its argument.
std::string SchemeDesktopEntry(std::string_view scheme, std::string_view program);
// One Exec argument quoted by the desktop-entry rules, ready to be written
// into the file (field codes and string escapes applied). Only an argument
// that holds a reserved character (a space among them) is quoted.
std::string DesktopExecArgument(std::string_view arg);
// Whether the argument holds a character that the rules reserve, so that it
// can only be written quoted.
bool NeedsExecQuoting(std::string_view arg);
// The default-applications list with `mime_type` pointed at `desktop_id`
// under [Default Applications]; every other line is kept as it was.
std::string SetDefaultApplication(std::string_view mimeapps, std::string_view mime_type, std::string_view desktop_id);
// The list without the default of `mime_type` when it is `desktop_id`.
std::string RemoveDefaultApplication(std::string_view mimeapps, std::string_view mime_type,
                                     std::string_view desktop_id);

// --- Windows: registry values under HKEY_CLASSES_ROOT ------------------------------

struct WindowsSchemeRegistrarOptions {
  // The key below HKEY_CURRENT_USER that holds the user's own part of
  // HKEY_CLASSES_ROOT; tests pass a key of their own.
  std::string classes_key = "Software\\Classes";
};

// Writes SchemeRegistryValues under the user's classes key, so no
// administrator is needed. Windows only.
class WindowsSchemeRegistrar final : public SchemeRegistrar {
 public:
  explicit WindowsSchemeRegistrar(WindowsSchemeRegistrarOptions options = {}) : options_(std::move(options)) {}
  Status Register(std::string_view scheme, const std::string& program) override;
  bool IsRegistered(std::string_view scheme) override;
  // Removes the scheme's key with everything below it; nothing to remove is fine.
  Status Unregister(std::string_view scheme);

 private:
  WindowsSchemeRegistrarOptions options_;
};

struct RegistryValue {
  std::string Key;   // below HKEY_CLASSES_ROOT
  std::string Name;  // empty: the key's default value
  std::string Data;  // REG_SZ
  friend bool operator==(const RegistryValue&, const RegistryValue&) = default;
};
// The values that register `scheme` for the program at `program_path`, in
// the order they are written.
std::vector<RegistryValue> SchemeRegistryValues(std::string_view scheme, std::string_view program_path);

}  // namespace orv
