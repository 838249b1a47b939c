// A process-wide publish/subscribe bus with synchronous delivery.
//
// Event names are typed: an EventKey<P> can only be published with a P and
// subscribed with a callback taking a P, so a payload mismatch does not
// compile. Two keys that spell the same name with different payload types are
// caught at run time as a programming error.
#pragma once

#include <atomic>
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

class Bus {
 public:
  template <class P>
  void Subscribe(EventKey<P> key, std::type_identity_t<std::function<void(const P&)>> fn) {
    SubscribeRaw(key.name, typeid(P), [fn = std::move(fn)](const void* p) { fn(*static_cast<const P*>(p)); });
  }

  // Delivers to every callback subscribed to the name at this moment, in
  // subscription order, on this thread, under the bus lock. Callbacks must not
  // publish: that is reported and the process stops.
  template <class P>
  void Publish(EventKey<P> key, const P& payload) {
    PublishRaw(key.name, typeid(P), &payload);
  }

 private:
  struct Subscriber {
    const std::type_info* type;
    std::function<void(const void*)> fn;
  };
  void SubscribeRaw(std::string_view name, const std::type_info& type, std::function<void(const void*)> fn);
  void PublishRaw(std::string_view name, const std::type_info& type, const void* payload);
  void CheckType(std::string_view name, const std::type_info& type);

  std::mutex mu_;
  std::atomic<std::thread::id> delivering_{};
  std::map<std::string, std::vector<Subscriber>, std::less<>> subscribers_;
  std::map<std::string, const std::type_info*, std::less<>> types_;
};

// The one bus of the process, made before any service.
Bus& GlobalBus();

}  // namespace orv
