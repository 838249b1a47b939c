#include "base/bus.h"

#include <cstdio>
#include <cstdlib>

namespace orv {

namespace {
[[noreturn]] void Misuse(const char* what, std::string_view name) {
  std::fprintf(stderr, "bus: %s (event \"%.*s\")\n", what, static_cast<int>(name.size()), name.data());
  std::abort();
}
}  // namespace

void Bus::CheckType(std::string_view name, const std::type_info& type) {
  auto it = types_.find(name);
  if (it == types_.end()) {
    types_.emplace(std::string(name), &type);
  } else if (*it->second != type) {
    Misuse("payload type differs from the one this event name carries", name);
  }
}

void Bus::SubscribeRaw(std::string_view name, const std::type_info& type, std::function<void(const void*)> fn) {
  if (delivering_.load() == std::this_thread::get_id()) Misuse("a subscriber subscribed while being delivered to", name);
  std::lock_guard lock(mu_);
  CheckType(name, type);
  auto it = subscribers_.find(name);
  if (it == subscribers_.end()) it = subscribers_.emplace(std::string(name), std::vector<Subscriber>{}).first;
  it->second.push_back(Subscriber{&type, std::move(fn)});
}

void Bus::PublishRaw(std::string_view name, const std::type_info& type, const void* payload) {
  // The lock is not re-entrant: a subscriber that publishes would wait for itself.
  if (delivering_.load() == std::this_thread::get_id()) Misuse("a subscriber published while being delivered to", name);
  std::lock_guard lock(mu_);
  CheckType(name, type);
  auto it = subscribers_.find(name);
  if (it == subscribers_.end()) return;
  delivering_.store(std::this_thread::get_id());
  for (const Subscriber& s : it->second) s.fn(payload);
  delivering_.store(std::thread::id());
}

Bus& GlobalBus() {
  static Bus bus;
  return bus;
}

}  // namespace orv
