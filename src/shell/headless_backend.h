// The backend for machines without a display: windows are virtual, the loop
// is a plain task queue, and the page "/" of the bridge draws the visible
// windows at their sizes with the tray and any open dialog, so that a browser
// shows the whole desktop.
#pragma once

#include <memory>
#include <optional>

#include "shell/backend.h"

namespace orv::shell {

struct HeadlessOptions {
  // The screen the windows are fitted to; ORVANTA_HEADLESS_SCREEN ("WxH")
  // when unset, else 1920x1080.
  std::optional<ScreenSize> screen;
};

std::unique_ptr<Backend> NewHeadlessBackend(HeadlessOptions options = {});

}  // namespace orv::shell
