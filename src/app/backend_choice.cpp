#include "app/backend_choice.h"

#include <cstdlib>
#include <string>

#include "base/log.h"
#include "shell/gtk/gtk_backend.h"
#include "shell/headless_backend.h"

namespace orv {

Result<std::unique_ptr<shell::Backend>> ChooseBackend() {
  const char* forced = std::getenv("ORVANTA_SHELL");
  const std::string choice = forced != nullptr ? forced : "";
  if (choice == "headless") return shell::NewHeadlessBackend();
  if (choice == "gtk") return shell::NewGtkBackend();
  if (!choice.empty()) return Fail(Errorf("ORVANTA_SHELL must be gtk or headless, not {}", choice));
  const char* x = std::getenv("DISPLAY");
  const char* wl = std::getenv("WAYLAND_DISPLAY");
  if ((x != nullptr && *x != '\0') || (wl != nullptr && *wl != '\0')) {
    auto gtk = shell::NewGtkBackend();
    if (gtk) return gtk;
    Logf("[shell] {}; running headless", gtk.error().Message());
  }
  return shell::NewHeadlessBackend();
}

}  // namespace orv
