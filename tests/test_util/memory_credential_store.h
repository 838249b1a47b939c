// A credential store in memory for tests, whose operations can be made to
// fail on purpose.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/credentials/credential_store.h"

namespace orv {

class MemoryCredentialStore final : public CredentialStore {
 public:
  struct Faults {
    std::optional<Error> get, set, del;
  };
  void InjectFaults(Faults faults);
  // What is stored, for a test to look at without going through Get.
  std::map<std::pair<std::string, std::string>, std::string> Entries();

 protected:
  Result<std::string> DoGet(std::string_view service, std::string_view key) override;
  Status DoSet(std::string_view service, std::string_view key, std::string_view value) override;
  Status DoDelete(std::string_view service, std::string_view key) override;

 private:
  std::mutex mu_;
  Faults faults_;
  std::map<std::pair<std::string, std::string>, std::string> entries_;
};

}  // namespace orv
