// Ctrl-C and the system's request to end the program quit the application
// the same way the tray's "Quit" does, so that the event loop returns and
// the log files are closed: SIGINT and SIGTERM on POSIX, the console's Ctrl-C
// and Ctrl-Break on Windows. Only while this object lives: before (at a
// console question) and after (a second Ctrl-C while shutting down) they end
// the process as usual, which holding them (base/quit_request.h) would not.
// One file per system (quit_signals_posix.cpp, quit_signals_windows.cpp).
#pragma once

#include <functional>
#include <memory>

namespace orv {

class QuitOnSignals {
 public:
  explicit QuitOnSignals(std::function<void()> quit);
  ~QuitOnSignals();
  QuitOnSignals(const QuitOnSignals&) = delete;
  QuitOnSignals& operator=(const QuitOnSignals&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orv
