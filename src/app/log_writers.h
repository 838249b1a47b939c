// Copies everything the process says into the log files of its data folder:
// standard output and the standard logger into "logs/out.log", standard error
// into "logs/error.log", while standard output and standard error still reach
// where they went before (the console, when there is one).
#pragma once

#include <functional>
#include <string>

#include "base/error.h"

namespace orv {

using CloseLogWriters = std::function<void()>;

// Sets up the writers under the launcher's data folder and returns the action
// that flushes and closes them; run it once, after which nothing may print.
Result<CloseLogWriters> setupLogWriters();
// The same with an explicit data folder.
Result<CloseLogWriters> SetupLogWritersIn(const std::string& data_dir);

}  // namespace orv
