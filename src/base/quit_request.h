// Ctrl-C and the system's request to end a program, taken as a request to
// quit cleanly rather than an end on the spot: SIGINT and SIGTERM on POSIX;
// Ctrl-C and Ctrl-Break of the console on Windows (what a console sends a
// program, and what another program can send it).
#pragma once

#include <chrono>

namespace orv {

struct QuitRequestOptions {
  // Also the terminal going away (SIGHUP). Windows ends a program whose
  // console closes in any case.
  bool hang_up = false;
};

// From this call on, for the rest of the process, those requests wait to be
// taken by WaitForQuitRequest instead of ending the process. Call it once,
// first in main: on POSIX the threads started later inherit that the
// signals are held, so that none of them is ended by one.
void HoldQuitRequests(QuitRequestOptions options = {});

// Takes one request, waiting until it comes.
void WaitForQuitRequest();
// Takes one request if it comes within `timeout`; true when one did.
bool WaitForQuitRequest(std::chrono::milliseconds timeout);

}  // namespace orv
