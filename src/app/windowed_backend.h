// The backend that shows the launcher in windows of its own, where this
// build has one: GTK on Linux. One file per system.
#pragma once

#include <memory>

#include "base/error.h"
#include "shell/backend.h"

namespace orv {

// Whether trying the windowed backend makes sense without being asked: on
// Linux when a display is named in the environment.
bool WindowedBackendLikely();
Result<std::unique_ptr<shell::Backend>> NewWindowedBackend();

}  // namespace orv
