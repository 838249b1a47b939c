// The exact command texts and structures the installer hands to the Windows
// elevation call. Built by portable code so they are tested on every system;
// the Linux engine uses argument lists instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"

namespace orv::installer {

// The grant that lets later runs and the game write without elevation.
inline constexpr std::string_view kInstallFolderRights = "(OI)(CI)M";
inline const std::vector<std::string> kInstallFolderPrincipals = {"*S-1-5-18", "*S-1-5-32-545", "Users"};

// windir + "\system32\cmd.exe"
std::string WindowsCommandInterpreter(std::string_view windir);
// "/c mkdir \"<path>\" > \"<log>\" 2>&1". A path with a double quote is
// refused: it could end the quoted text and change the command.
Result<std::string> WindowsMkdirParameters(std::string_view path, std::string_view log_path);
// "/c icacls \"<path>\"" then " /grant \"<principal>:<rights>\"" per principal.
Result<std::string> WindowsIcaclsManyParameters(std::string_view path, std::string_view rights,
                                                const std::vector<std::string>& principals);
Result<std::string> WindowsIcaclsParameters(std::string_view path, std::string_view rights, std::string_view principal);

// The 64-bit layout of SHELLEXECUTEINFOW: pointer and handle fields as 64-bit
// values, 112 bytes in all.
struct ShellExecuteInfoW {
  uint32_t cbSize = 112;
  uint32_t fMask = 0x40;  // keep the process handle
  uint64_t hwnd = 0;
  uint64_t lpVerb = 0;
  uint64_t lpFile = 0;
  uint64_t lpParameters = 0;
  uint64_t lpDirectory = 0;
  int32_t nShow = 0;  // hidden window for the installer's commands
  uint32_t padding = 0;
  uint64_t hInstApp = 0;
  uint64_t lpIDList = 0;
  uint64_t lpClass = 0;
  uint64_t hkeyClass = 0;
  uint32_t dwHotKey = 0;
  uint32_t padding2 = 0;
  uint64_t hUnion = 0;
  uint64_t hProcess = 0;
};
static_assert(sizeof(ShellExecuteInfoW) == 112);
static_assert(offsetof(ShellExecuteInfoW, nShow) == 48);
static_assert(offsetof(ShellExecuteInfoW, hProcess) == 104);

}  // namespace orv::installer
