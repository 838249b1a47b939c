// The standard logger and printing to standard output.
//
// Logged lines carry the local date and time ("2006/01/02 15:04:05 ") and end
// in a line break; printed text goes to standard output as it is. Both write
// whole messages with one system call, so lines from different threads and
// from the two writers of a log file never split each other.
#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>

namespace orv {

void LogLine(std::string_view message);
template <class... Args>
void Logf(fmt::format_string<Args...> f, Args&&... args) {
  LogLine(fmt::format(f, std::forward<Args>(args)...));
}

// Logs the message and ends the process with status 1.
[[noreturn]] void Fatal(std::string_view message);

// Where logged lines go; standard error until told otherwise. Returns the
// previous descriptor. The logger does not own the descriptor.
int SetLogOutput(int fd);

void PrintText(std::string_view text);
template <class... Args>
void Printf(fmt::format_string<Args...> f, Args&&... args) {
  PrintText(fmt::format(f, std::forward<Args>(args)...));
}

// One line of the start-up trace, "[startup] 412 ms: <step>", counted from
// the program's start (its static initialisation), so that a slow start
// shows in the log where its time went.
void TraceStartup(std::string_view step);

// Writes all of `data` to `fd`, retrying short writes and interruptions.
bool WriteAll(int fd, std::string_view data);

}  // namespace orv
