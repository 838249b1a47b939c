// Which desktop backend the launcher runs on: ORVANTA_SHELL=gtk|headless
// decides when set; otherwise gtk when a display can be opened, else headless.
// Windows builds have no gtk backend and run headless.
#pragma once

#include <memory>

#include "base/error.h"
#include "shell/backend.h"

namespace orv {

Result<std::unique_ptr<shell::Backend>> ChooseBackend();

}  // namespace orv
