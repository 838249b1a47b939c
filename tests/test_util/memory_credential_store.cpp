/*
 * Keeps credentials in a map keyed by service and key, with one mutex over the map and the faults.
 * Each operation looks for its injected fault first and, if there is one, fails without touching
 * the map.
 */
#include "test_util/memory_credential_store.h"

namespace orv {

void MemoryCredentialStore::InjectFaults(Faults faults) {
  std::lock_guard lock(mu_);
  // Replaces all three faults at once, and they last until the next call; an empty Faults clears
  // them.
  faults_ = std::move(faults);
}

std::map<std::pair<std::string, std::string>, std::string> MemoryCredentialStore::Entries() {
  std::lock_guard lock(mu_);
  return entries_;
}

Result<std::string> MemoryCredentialStore::DoGet(std::string_view service, std::string_view key) {
  std::lock_guard lock(mu_);
  if (faults_.get) return Fail(*faults_.get);
  auto it = entries_.find({std::string(service), std::string(key)});
  if (it == entries_.end()) return Fail(ErrCredentialNotFound);
  return it->second;
}

Status MemoryCredentialStore::DoSet(std::string_view service, std::string_view key, std::string_view value) {
  std::lock_guard lock(mu_);
  if (faults_.set) return Fail(*faults_.set);
  entries_[{std::string(service), std::string(key)}] = std::string(value);
  return {};
}

Status MemoryCredentialStore::DoDelete(std::string_view service, std::string_view key) {
  std::lock_guard lock(mu_);
  if (faults_.del) return Fail(*faults_.del);
  // erase returns the number removed, so deleting an absent entry fails just as reading one does.
  if (entries_.erase({std::string(service), std::string(key)}) == 0) return Fail(ErrCredentialNotFound);
  return {};
}

}  // namespace orv
