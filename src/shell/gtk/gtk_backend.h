// The backend for a desktop with a display: GTK 3 windows hosting WebKitGTK
// web views that load the bridge's pages, an indicator tray icon, GTK
// dialogs and the clipboard.
#pragma once

#include <memory>

#include "base/error.h"
#include "shell/backend.h"

namespace orv::shell {

// Fails when no display can be opened. Call on the thread that will run the loop.
Result<std::unique_ptr<Backend>> NewGtkBackend();

}  // namespace orv::shell
