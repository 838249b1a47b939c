// The credential store on Windows: the Credential Manager. Each service and
// key is one generic credential named "<service>:<key>", with the key as its
// user name and the value's bytes as its secret, kept for the local machine
// so that it outlives the sign-in session.
#include <windows.h>
// After windows.h, which it needs.
#include <fmt/format.h>
#include <wincred.h>

#include "base/windows_text.h"
#include "platform/credentials/credential_store.h"

namespace orv {

namespace {

std::wstring Target(std::string_view service, std::string_view key) {
  return Utf8ToWide(fmt::format("{}:{}", service, key));
}

// The store's own message; the secret is never part of it.
Error StoreError(std::string_view op, DWORD error) { return Errorf("keyring {}: {}", op, WindowsError(error, "")); }

class CredentialManagerStore final : public CredentialStore {
 protected:
  Result<std::string> DoGet(std::string_view service, std::string_view key) override {
    PCREDENTIALW found = nullptr;
    if (!::CredReadW(Target(service, key).c_str(), CRED_TYPE_GENERIC, 0, &found)) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_NOT_FOUND) return Fail(ErrCredentialNotFound);
      return Fail(StoreError("read", error));
    }
    std::string value(reinterpret_cast<const char*>(found->CredentialBlob), found->CredentialBlobSize);
    ::CredFree(found);
    return value;
  }

  Status DoSet(std::string_view service, std::string_view key, std::string_view value) override {
    std::wstring target = Target(service, key);
    std::wstring user = Utf8ToWide(key);
    std::string secret(value);
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = target.data();
    credential.UserName = user.data();
    credential.CredentialBlobSize = static_cast<DWORD>(secret.size());
    credential.CredentialBlob = secret.empty() ? nullptr : reinterpret_cast<LPBYTE>(secret.data());
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    if (!::CredWriteW(&credential, 0)) return Fail(StoreError("write", ::GetLastError()));
    return {};
  }

  Status DoDelete(std::string_view service, std::string_view key) override {
    if (!::CredDeleteW(Target(service, key).c_str(), CRED_TYPE_GENERIC, 0)) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_NOT_FOUND) return Fail(ErrCredentialNotFound);
      return Fail(StoreError("delete", error));
    }
    return {};
  }
};

}  // namespace

std::unique_ptr<CredentialStore> NewCredentialManagerStore() { return std::make_unique<CredentialManagerStore>(); }

CredentialStore& SystemCredentialStore() {
  static CredentialManagerStore store;
  return store;
}

}  // namespace orv
