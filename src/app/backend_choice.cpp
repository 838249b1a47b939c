/*
 * Selects the backend from the environment: a forced choice that fails is reported to the caller,
 * while the automatic one falls back to headless.
 */
#include "app/backend_choice.h"

#include <cstdlib>
#include <string>

#include "app/windowed_backend.h"
#include "base/log.h"
#include "shell/headless_backend.h"

namespace orv {

Result<std::unique_ptr<shell::Backend>> ChooseBackend() {
  const char* forced = std::getenv("ORVANTA_SHELL");
  // An unset variable and an empty one are treated alike.
  const std::string choice = forced != nullptr ? forced : "";
  if (choice == "headless") return shell::NewHeadlessBackend();
  if (choice == "gtk") return NewWindowedBackend();
  if (!choice.empty()) return Fail(Errorf("ORVANTA_SHELL must be gtk or headless, not {}", choice));
  // The likely check is only a hint; creation can still fail, and that is logged instead of
  // returned.
  if (WindowedBackendLikely()) {
    auto gtk = NewWindowedBackend();
    if (gtk) return gtk;
    Logf("[shell] {}; running headless", gtk.error().Message());
  }
  return shell::NewHeadlessBackend();
}

}  // namespace orv
