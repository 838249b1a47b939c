// The bridge between the in-process bus and the pages: forwards the user
// events to the pages under names of their own, and lets a page or a deep
// link send the launcher page to a route.
#pragma once

#include <string>
#include <vector>

#include "base/bus.h"

namespace orv {

class ViewService {
 public:
  explicit ViewService(Bus& bus = GlobalBus());
  // Emits "service:view:navigate" with [path].
  void Navigate(const std::string& path);
  // Subscribes the forwarders from bus events to front-end events; once, at
  // start. They stay subscribed while the service lives.
  void HandleBusEvents();

 private:
  Bus& bus_;
  std::vector<Subscription> subscriptions_;
};

}  // namespace orv
