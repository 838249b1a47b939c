// A process-wide publish/subscribe bus with synchronous delivery.
//
// Event names are typed: an EventKey<P> can only be published with a P and
// subscribed with a callback taking a P, so a payload mismatch does not
// compile. Two keys that spell the same name with different payload types are
// caught at run time as a programming error.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <typeinfo>
#include <vector>

namespace orv {

template <class P>
struct EventKey {
  std::string_view name;
};

class Bus;

// A callback's place on the bus: destroying it (or Cancel) takes the callback
// off, waiting for a delivery to it under way on another thread. A
// subscriber keeps it as long as it wants events, usually as a member.
class [[nodiscard]] Subscription {
 public:
  Subscription() = default;
  Subscription(Subscription&& other) noexcept;
  Subscription& operator=(Subscription&& other) noexcept;
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() { Cancel(); }
  void Cancel();

 private:
  friend class Bus;
  Subscription(Bus* bus, uint64_t id) : bus_(bus), id_(id) {}
  Bus* bus_ = nullptr;
  uint64_t id_ = 0;
};

class Bus {
 public:
  template <class P>
  Subscription Subscribe(EventKey<P> key, std::type_identity_t<std::function<void(const P&)>> fn) {
    return SubscribeRaw(key.name, typeid(P), [fn = std::move(fn)](const void* p) { fn(*static_cast<const P*>(p)); });
  }

  // Delivers to every callback subscribed to the name at this moment, in
  // subscription order, on this thread, under the bus lock. Callbacks must not
  // publish: that is reported and the process stops.
  template <class P>
  void Publish(EventKey<P> key, const P& payload) {
    PublishRaw(key.name, typeid(P), &payload);
  }

 private:
  friend class Subscription;
  struct Subscriber {
    uint64_t id;
    std::function<void(const void*)> fn;
  };
  Subscription SubscribeRaw(std::string_view name, const std::type_info& type, std::function<void(const void*)> fn);
  void Unsubscribe(uint64_t id);
  void PublishRaw(std::string_view name, const std::type_info& type, const void* payload);
  void CheckType(std::string_view name, const std::type_info& type);

  std::mutex mu_;
  std::atomic<std::thread::id> delivering_{};
  uint64_t next_id_ = 1;
  std::map<std::string, std::vector<Subscriber>, std::less<>> subscribers_;
  std::map<std::string, const std::type_info*, std::less<>> types_;
};

// The one bus of the process, made before any service.
Bus& GlobalBus();

}  // namespace orv
