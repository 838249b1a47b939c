/*
 * Builds the text of the Windows commands that create a folder and grant rights on it; nothing is
 * run here. The functions that take a folder path put it through RefuseQuotes before formatting
 * and return its error in place of a command, so a caller has to check the Result before using the
 * text.
 */
#include "installer/windows_commands.h"

#include <fmt/format.h>

namespace orv::installer {

namespace {
Status RefuseQuotes(std::string_view text) {
  if (text.find('"') != std::string_view::npos) {
    return Fail(fmt::format("refusing a folder path with a double quote: {}", text));
  }
  return {};
}
}  // namespace

std::string WindowsCommandInterpreter(std::string_view windir) {
  // Trailing separators are cut so that the join has exactly one: "C:\Windows\" and "C:\Windows"
  // both give "C:\Windows\system32\cmd.exe".
  std::string out(windir);
  while (!out.empty() && (out.back() == '\\' || out.back() == '/')) out.pop_back();
  return out + "\\system32\\cmd.exe";
}

Result<std::string> WindowsMkdirParameters(std::string_view path, std::string_view log_path) {
  if (auto s = RefuseQuotes(path); !s) return Fail(s.error());
  if (auto s = RefuseQuotes(log_path); !s) return Fail(s.error());
  return fmt::format("/c mkdir \"{}\" > \"{}\" 2>&1", path, log_path);
}

Result<std::string> WindowsIcaclsManyParameters(std::string_view path, std::string_view rights,
                                                const std::vector<std::string>& principals) {
  if (auto s = RefuseQuotes(path); !s) return Fail(s.error());
  std::string out = fmt::format("/c icacls \"{}\"", path);
  // An empty list adds no /grant, which leaves an icacls call that only displays the folder's
  // permissions.
  for (const std::string& p : principals) out += fmt::format(" /grant \"{}:{}\"", p, rights);
  return out;
}

Result<std::string> WindowsIcaclsParameters(std::string_view path, std::string_view rights,
                                            std::string_view principal) {
  if (auto s = RefuseQuotes(path); !s) return Fail(s.error());
  return fmt::format("/c icacls \"{}\" /grant \"{}:{}\"", path, principal, rights);
}

}  // namespace orv::installer
