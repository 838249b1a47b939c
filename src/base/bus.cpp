/*
 * Delivers events by name on the publishing thread, with one mutex held through every callback.
 * Subscribing and publishing both check the payload type recorded for the name first, which is
 * what makes the callbacks' cast from const void* valid. delivering_ holds the id of the thread
 * that is delivering, so a callback that calls back into the bus aborts with a message instead of
 * blocking on a lock its own thread holds.
 */
#include "base/bus.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace orv {

namespace {
[[noreturn]] void Misuse(const char* what, std::string_view name) {
  std::fprintf(stderr, "bus: %s (event \"%.*s\")\n", what, static_cast<int>(name.size()), name.data());
  std::abort();
}
}  // namespace

// The first subscribe or publish of a name fixes its type for the life of the bus, even when
// nobody listens. Call with mu_ held.
void Bus::CheckType(std::string_view name, const std::type_info& type) {
  auto it = types_.find(name);
  if (it == types_.end()) {
    types_.emplace(std::string(name), &type);
  } else if (*it->second != type) {
    Misuse("payload type differs from the one this event name carries", name);
  }
}

Subscription::Subscription(Subscription&& other) noexcept
    : bus_(std::exchange(other.bus_, nullptr)), id_(std::exchange(other.id_, 0)) {}

Subscription& Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    Cancel();
    bus_ = std::exchange(other.bus_, nullptr);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

void Subscription::Cancel() {
  // bus_ is cleared before the call, so a second Cancel, or the destructor after one, does
  // nothing.
  if (bus_ != nullptr) std::exchange(bus_, nullptr)->Unsubscribe(id_);
}

Subscription Bus::SubscribeRaw(std::string_view name, const std::type_info& type, std::function<void(const void*)> fn) {
  if (delivering_.load() == std::this_thread::get_id())
    Misuse("a subscriber subscribed while being delivered to", name);
  std::lock_guard lock(mu_);
  CheckType(name, type);
  auto it = subscribers_.find(name);
  if (it == subscribers_.end()) it = subscribers_.emplace(std::string(name), std::vector<Subscriber>{}).first;
  const uint64_t id = next_id_++;
  it->second.push_back(Subscriber{id, std::move(fn)});
  return Subscription(this, id);
}

void Bus::Unsubscribe(uint64_t id) {
  // Under the lock, so a delivery under way on another thread ends first and
  // none starts after this returns.
  if (delivering_.load() == std::this_thread::get_id()) Misuse("a subscription ended while being delivered to", "");
  std::lock_guard lock(mu_);
  // The id doesn't tell its event name, so every list is searched.
  for (auto& [name, list] : subscribers_) {
    std::erase_if(list, [id](const Subscriber& s) { return s.id == id; });
  }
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
  // A default id matches no running thread, so this thread passes the guards again.
  delivering_.store(std::thread::id());
}

Bus& GlobalBus() {
  static Bus bus;
  return bus;
}

}  // namespace orv
