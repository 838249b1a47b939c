// Installing for the user on Windows: the program under the user's local
// application data, a Start menu shortcut, and the URL scheme in the user's
// own classes key. Nothing needs an administrator. The program carries its
// icon itself, so there are no icon files.
#include <fmt/format.h>
#include <objbase.h>
#include <shlobj.h>
#include <windows.h>

#include "app/handlers/launcher_path.h"
#include "app/self_install.h"
#include "app/self_install_internal.h"
#include "base/app_info.h"
#include "base/fs.h"
#include "base/windows_text.h"
#include "platform/scheme/scheme_registrar.h"
#include "services/orvanta_scheme/orvanta_scheme.h"

namespace orv {

namespace {

constexpr std::string_view kProgramFile = "OrvantaLauncher.exe";

// The file layer takes either separator and hands back "/"; what other
// programs read (the shortcut, the registry) gets the system's own
// (BackslashPath).
std::string WithSlashes(std::string path) {
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

WindowsSchemeRegistrar RegistrarFor(const SelfInstallPlaces& places) {
  return WindowsSchemeRegistrar({.classes_key = places.classes_key});
}

// COM for this thread while it lives, where the thread has none yet.
class ComScope {
 public:
  ComScope() : hr_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
  ~ComScope() {
    if (SUCCEEDED(hr_)) ::CoUninitialize();
  }

 private:
  HRESULT hr_;
};

// Releases a COM interface on every path.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ~ComPtr() {
    if (p_ != nullptr) p_->Release();
  }
  T* operator->() const { return p_; }
  void** Out() { return reinterpret_cast<void**>(&p_); }

 private:
  T* p_ = nullptr;
};

Error ComError(HRESULT hr, std::string_view op, std::string_view path) {
  return Errorf("{} {}: COM error 0x{:08x}", op, path, static_cast<uint32_t>(hr));
}

Status WriteShortcut(const std::string& path, const std::string& program) {
  ComScope com;
  ComPtr<IShellLinkW> link;
  HRESULT hr = ::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, link.Out());
  if (FAILED(hr)) return Fail(ComError(hr, "create shortcut", path));
  const std::wstring target = Utf8ToWide(BackslashPath(program));
  const std::wstring folder = Utf8ToWide(BackslashPath(DirName(program)));
  const std::wstring description = Utf8ToWide("Install, update and play Orvanta Industries games");
  if (FAILED(hr = link->SetPath(target.c_str())) || FAILED(hr = link->SetWorkingDirectory(folder.c_str())) ||
      FAILED(hr = link->SetDescription(description.c_str()))) {
    return Fail(ComError(hr, "fill shortcut", path));
  }
  ComPtr<IPersistFile> file;
  if (FAILED(hr = link->QueryInterface(IID_IPersistFile, file.Out()))) return Fail(ComError(hr, "save shortcut", path));
  // Saved beside and renamed into place, as every other file of the install.
  const std::string fresh = path + ".new";
  if (FAILED(hr = file->Save(Utf8ToWide(fresh).c_str(), TRUE))) return Fail(ComError(hr, "save shortcut", fresh));
  return Rename(fresh, path);
}

// Windows keeps the file of a running program, but lets it be renamed: the
// installed copy uninstalling itself moves out of its folder into the temp
// folder, to go at the system's next start (where the system lets this user
// ask for that) or with the temp folder's clean-up.
Status MoveRunningCopyAway(const SelfInstallPlaces& places, std::vector<std::string>& removed) {
  auto self = ExecutablePath();
  if (!self || !IsInstalledCopy(*self, places)) return {};
  auto parked = CreateTempFile(SystemTempDir(), "orvanta-uninstalled-", ".exe");
  if (!parked) return Fail(parked.error());
  (void)parked->fd.Close();
  if (auto s = Rename(places.ProgramPath(), parked->path); !s) {
    (void)RemoveFile(parked->path);
    return Fail(s.error());
  }
  ::MoveFileExW(Utf8ToWide(parked->path).c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
  removed.push_back(places.ProgramPath());
  return {};
}

}  // namespace

std::string SelfInstallPlaces::ProgramPath() const { return JoinPath(program_dir, kProgramFile); }

Result<SelfInstallPlaces> DefaultSelfInstallPlaces() {
  SelfInstallPlaces p;
  p.program_dir = DirName(WithSlashes(handlers::LauncherInstallPath()));
  PWSTR programs = nullptr;
  const HRESULT hr = ::SHGetKnownFolderPath(FOLDERID_Programs, 0, nullptr, &programs);
  if (SUCCEEDED(hr)) p.start_menu_dir = WithSlashes(WideToUtf8(programs));
  ::CoTaskMemFree(programs);
  if (FAILED(hr)) return Fail(ComError(hr, "find", "the Start menu's programs folder"));
  return p;
}

Result<std::string> InstallForUser(const SelfInstallPlaces& places, const SelfInstallSource& source) {
  if (auto s = self_install_internal::CopyProgram(places, source); !s) return Fail(s.error());
  const std::string program = places.ProgramPath();
  if (auto s = MkdirAll(places.start_menu_dir, 0755); !s) return Fail(s.error());
  if (auto s = WriteShortcut(JoinPath(places.start_menu_dir, kShortcutFile), program); !s) return Fail(s.error());
  // Last, so links only lead to a program that is complete.
  if (auto s = RegistrarFor(places).Register(scheme::kSchemeName, BackslashPath(program)); !s) {
    return Fail(s.error());
  }
  return program;
}

Result<std::vector<std::string>> UninstallForUser(const SelfInstallPlaces& places) {
  std::vector<std::string> removed;
  // The scheme first: no link leads to a program about to go.
  WindowsSchemeRegistrar registrar = RegistrarFor(places);
  const bool had_scheme = registrar.IsRegistered(scheme::kSchemeName);
  if (auto s = registrar.Unregister(scheme::kSchemeName); !s) return Fail(s.error());
  if (had_scheme) removed.push_back(fmt::format("HKEY_CURRENT_USER\\{}\\{}", places.classes_key, scheme::kSchemeName));

  const std::string shortcut = JoinPath(places.start_menu_dir, kShortcutFile);
  auto r = RemoveFile(shortcut);
  if (!r) return Fail(r.error());
  if (*r) removed.push_back(shortcut);
  if (auto s = MoveRunningCopyAway(places, removed); !s) return Fail(s.error());
  if (auto s = self_install_internal::RemoveProgram(places, removed); !s) return Fail(s.error());
  return removed;
}

}  // namespace orv
