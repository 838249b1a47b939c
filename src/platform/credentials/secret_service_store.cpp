// The credential store on Linux: the Secret Service over D-Bus, through
// libsecret. Each service and key is one item in the default collection.
#include <fmt/format.h>
#include <libsecret/secret.h>

#include "base/sync.h"
#include "platform/credentials/credential_store.h"

namespace orv {

namespace {

// The generic schema that other programs' credential helpers use too, so the
// entries are found by the same attributes everywhere.
const SecretSchema* Schema() {
  static const SecretSchema schema = {
      "org.freedesktop.Secret.Generic",
      SECRET_SCHEMA_NONE,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"username", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
  };
  return &schema;
}

// The store's own message; the secret is never part of it.
Error KeyringError(std::string_view op, GError* error) {
  std::string detail = error != nullptr && error->message != nullptr ? error->message : "unknown failure";
  if (error != nullptr) g_error_free(error);
  return Error::New(fmt::format("keyring {}: {}", op, detail));
}

// libsecret shares one D-Bus connection between all stores and keeps it for
// the life of the process: disconnecting and connecting again leaks inside GIO.
class SecretServiceStore final : public CredentialStore {
 public:
  SecretServiceStore() = default;
  SecretServiceStore(const SecretServiceStore&) = delete;
  SecretServiceStore& operator=(const SecretServiceStore&) = delete;

 protected:
  Result<std::string> DoGet(std::string_view service, std::string_view key) override {
    const std::string s(service), k(key);
    // libsecret's synchronous calls each run a private main loop; one call at
    // a time keeps them from sharing the connection mid-exchange.
    MutexLock lock(mu_);
    GError* error = nullptr;
    SecretValue* value = secret_password_lookup_binary_sync(Schema(), nullptr, &error, "service", s.c_str(), "username",
                                                            k.c_str(), nullptr);
    if (error != nullptr) {
      if (value != nullptr) secret_value_unref(value);
      return Fail(KeyringError("read", error));
    }
    if (value == nullptr) return Fail(ErrCredentialNotFound);
    gsize length = 0;
    const gchar* data = secret_value_get(value, &length);
    std::string out(data != nullptr ? data : "", data != nullptr ? length : 0);
    secret_value_unref(value);
    return out;
  }

  Status DoSet(std::string_view service, std::string_view key, std::string_view value) override {
    const std::string s(service), k(key), v(value);
    const std::string label = fmt::format("{}:{}", s, k);
    MutexLock lock(mu_);
    SecretValue* secret = secret_value_new(v.c_str(), static_cast<gssize>(v.size()), "text/plain");
    GError* error = nullptr;
    const gboolean stored =
        secret_password_store_binary_sync(Schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret, nullptr, &error,
                                          "service", s.c_str(), "username", k.c_str(), nullptr);
    secret_value_unref(secret);
    if (error != nullptr || stored == FALSE) return Fail(KeyringError("write", error));
    return {};
  }

  Status DoDelete(std::string_view service, std::string_view key) override {
    const std::string s(service), k(key);
    MutexLock lock(mu_);
    GError* error = nullptr;
    const gboolean removed =
        secret_password_clear_sync(Schema(), nullptr, &error, "service", s.c_str(), "username", k.c_str(), nullptr);
    if (error != nullptr) return Fail(KeyringError("delete", error));
    if (removed == FALSE) return Fail(ErrCredentialNotFound);
    return {};
  }

 private:
  Mutex mu_;  // one keyring call at a time
};

}  // namespace

std::unique_ptr<CredentialStore> NewSecretServiceStore() { return std::make_unique<SecretServiceStore>(); }

CredentialStore& SystemCredentialStore() {
  static SecretServiceStore store;
  return store;
}

}  // namespace orv
