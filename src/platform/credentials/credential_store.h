// The operating system's credential store: small secrets kept per service
// name and key (the saved sign-in, branch passwords). On Linux it is the
// Secret Service, on Windows the Credential Manager; tests use the in-memory
// store.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace orv {

// A read or delete of an entry that does not exist.
inline const Error ErrCredentialNotFound = Error::Kind("secret not found in keyring");
// A value or service name over the limits below.
inline const Error ErrCredentialTooBig = Error::Kind("data passed to Set was too big");

// The limits of the Windows credential manager, kept on every platform so an
// entry that works here also works there.
inline constexpr size_t kMaxCredentialValueBytes = 2560;
inline constexpr size_t kMaxCredentialServiceBytes = 511;

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // The stored value, ErrCredentialNotFound, or another error.
  Result<std::string> Get(std::string_view service, std::string_view key);
  // Stores a value, replacing an earlier one. ErrCredentialTooBig for a value
  // over kMaxCredentialValueBytes or a service name over kMaxCredentialServiceBytes.
  Status Set(std::string_view service, std::string_view key, std::string_view value);
  // Removes a value; ErrCredentialNotFound when there was none.
  Status Delete(std::string_view service, std::string_view key);

 protected:
  virtual Result<std::string> DoGet(std::string_view service, std::string_view key) = 0;
  virtual Status DoSet(std::string_view service, std::string_view key, std::string_view value) = 0;
  virtual Status DoDelete(std::string_view service, std::string_view key) = 0;
};

// The Secret Service store: one item per service and key in the default
// collection, found by the attributes "service" and "username".
// Linux only.
std::unique_ptr<CredentialStore> NewSecretServiceStore();

// The Credential Manager store: one generic credential per service and key,
// named "<service>:<key>", whose user name is the key, kept for the local
// machine. Windows only.
std::unique_ptr<CredentialStore> NewCredentialManagerStore();

// The process-wide store of the operating system.
CredentialStore& SystemCredentialStore();

}  // namespace orv
