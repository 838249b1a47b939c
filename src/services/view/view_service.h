// The bridge between the in-process bus and the pages: forwards the user and
// branch-configuration events to the pages, and lets a page or a deep link
// send the launcher page to a route.
#pragma once

#include <string>

namespace orv {

class ViewService {
 public:
  // Emits "service:view:navigate" with [path].
  void Navigate(const std::string& path);
  // Subscribes the forwarders from bus events to front-end events; once, at start.
  void HandleBusEvents();
};

}  // namespace orv
