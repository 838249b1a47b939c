// The URL scheme on Windows: the values of SchemeRegistryValues written with
// the registry API under the user's classes key, which Windows merges into
// HKEY_CLASSES_ROOT for that user.
#include <windows.h>

#include "base/windows_text.h"
#include "platform/scheme/scheme_registrar.h"

namespace orv {

namespace {

// Closes a registry key on every path.
class Key {
 public:
  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() {
    if (key_ != nullptr) ::RegCloseKey(key_);
  }
  HKEY* Out() { return &key_; }
  [[nodiscard]] HKEY Get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// The registry calls return their error instead of setting the last one.
Error RegistryError(LSTATUS status, std::string_view op, std::string_view key) {
  return WindowsError(static_cast<DWORD>(status), op, "HKEY_CURRENT_USER\\" + std::string(key));
}

}  // namespace

Status WindowsSchemeRegistrar::Register(std::string_view scheme, const std::string& program) {
  for (const RegistryValue& value : SchemeRegistryValues(scheme, program)) {
    const std::string path = options_.classes_key + "\\" + value.Key;
    Key key;
    LSTATUS status = ::RegCreateKeyExW(HKEY_CURRENT_USER, Utf8ToWide(path).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                       KEY_SET_VALUE, nullptr, key.Out(), nullptr);
    if (status != ERROR_SUCCESS) return Fail(RegistryError(status, "create key", path));
    const std::wstring name = Utf8ToWide(value.Name);
    const std::wstring data = Utf8ToWide(value.Data);
    // REG_SZ data is counted in bytes with its closing zero.
    status = ::RegSetValueExW(key.Get(), name.empty() ? nullptr : name.c_str(), 0, REG_SZ,
                              reinterpret_cast<const BYTE*>(data.c_str()),
                              static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    if (status != ERROR_SUCCESS) return Fail(RegistryError(status, "set value of", path));
  }
  return {};
}

bool WindowsSchemeRegistrar::IsRegistered(std::string_view scheme) {
  Key key;
  const std::string path = options_.classes_key + "\\" + std::string(scheme);
  return ::RegOpenKeyExW(HKEY_CURRENT_USER, Utf8ToWide(path).c_str(), 0, KEY_QUERY_VALUE, key.Out()) == ERROR_SUCCESS;
}

Status WindowsSchemeRegistrar::Unregister(std::string_view scheme) {
  const std::string path = options_.classes_key + "\\" + std::string(scheme);
  const LSTATUS status = ::RegDeleteTreeW(HKEY_CURRENT_USER, Utf8ToWide(path).c_str());
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return Fail(RegistryError(status, "delete", path));
  return {};
}

SchemeRegistrar& SystemSchemeRegistrar() {
  static WindowsSchemeRegistrar registrar;
  return registrar;
}

}  // namespace orv
