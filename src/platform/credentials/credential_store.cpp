/*
 * Reads and deletes go straight to the store's own virtual methods, while Set checks sizes first.
 */
#include "platform/credentials/credential_store.h"

namespace orv {

Result<std::string> CredentialStore::Get(std::string_view service, std::string_view key) { return DoGet(service, key); }

Status CredentialStore::Set(std::string_view service, std::string_view key, std::string_view value) {
  // Sizes are in bytes and the limits themselves pass: 2560 goes on to DoSet, 2561 fails.
  if (value.size() > kMaxCredentialValueBytes || service.size() > kMaxCredentialServiceBytes) {
    return Fail(ErrCredentialTooBig);
  }
  return DoSet(service, key, value);
}

Status CredentialStore::Delete(std::string_view service, std::string_view key) { return DoDelete(service, key); }

}  // namespace orv
