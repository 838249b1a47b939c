#include "base/log.h"
#include "platform/notifications/notifier.h"

namespace orv {
namespace {

// Windows has no notifier yet: the launcher's Windows window is still to come,
// and a toast needs it (or a tray icon of its own) to be clicked back into.
class LoggingNotifier final : public Notifier {
 public:
  void Show(const Notification& n) override {
    Logf("[notifications] not shown, this system has no desktop notifications yet: {}: {}\n", n.Title, n.Body);
  }
};

}  // namespace

Result<std::unique_ptr<Notifier>> NewSystemNotifier(std::string /*app_name*/, std::function<void()> /*on_activated*/) {
  return std::unique_ptr<Notifier>(std::make_unique<LoggingNotifier>());
}

}  // namespace orv
