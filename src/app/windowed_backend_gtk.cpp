/*
 * Counts a display as present when DISPLAY or WAYLAND_DISPLAY is set and not empty, and leaves
 * creating the backend to GTK.
 */
#include <cstdlib>

#include "app/windowed_backend.h"
#include "shell/gtk/gtk_backend.h"

namespace orv {

bool WindowedBackendLikely() {
  const char* x = std::getenv("DISPLAY");
  const char* wl = std::getenv("WAYLAND_DISPLAY");
  return (x != nullptr && *x != '\0') || (wl != nullptr && *wl != '\0');
}

Result<std::unique_ptr<shell::Backend>> NewWindowedBackend() { return shell::NewGtkBackend(); }

}  // namespace orv
