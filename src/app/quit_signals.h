// SIGINT and SIGTERM quit the application the same way the tray's "Quit"
// does, so that the event loop returns and the log files are closed.
#pragma once

#include <functional>
#include <thread>

#include "base/fs.h"

namespace orv {

class QuitOnSignals {
 public:
  explicit QuitOnSignals(std::function<void()> quit);
  ~QuitOnSignals();
  QuitOnSignals(const QuitOnSignals&) = delete;
  QuitOnSignals& operator=(const QuitOnSignals&) = delete;

 private:
  UniqueFd read_, write_;
  std::jthread thread_;
};

}  // namespace orv
