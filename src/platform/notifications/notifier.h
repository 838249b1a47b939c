// Desktop notifications: a short message in the desktop's own notification
// area that the player may click. On Linux it goes to the desktop's
// notification service over the session bus; on Windows it is not shown yet.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/error.h"

namespace orv {

struct Notification {
  std::string Title;
  std::string Body;
};

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Any thread; returns at once. A desktop that cannot show it is logged,
  // never reported back: a missed notification must not fail what caused it.
  virtual void Show(const Notification& n) = 0;
};

// The system's notifier under `app_name`. `on_activated` runs, on a thread
// of the notifier's own, when the player clicks one of this notifier's
// notifications. Fails when the desktop offers no way to notify at all (no
// session bus).
Result<std::unique_ptr<Notifier>> NewSystemNotifier(std::string app_name, std::function<void()> on_activated);

}  // namespace orv
