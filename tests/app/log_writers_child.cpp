// Runs the log writers in a process of its own, as the launcher does, so the
// test can watch real descriptors 1 and 2 being replaced and restored.
#include <unistd.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "app/log_writers.h"
#include "base/fs.h"
#include "base/log.h"
#include "platform/system/process.h"

namespace {

// Past the C runtime: Windows keeps a standard handle of its own, which
// libraries write to directly; on Linux both are descriptor 2.
void WriteToSystemStderr(const std::string& text) {
#ifdef _WIN32
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
#else
  orv::WriteAll(STDERR_FILENO, text);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  // Started by the desktop for a link: stands in for a browser that stays
  // open long after the launcher has quit, noting where the test can see it.
  if (argc == 2 && std::string_view(argv[1]).starts_with("orvanta-logtest:")) {
    const char* notes = std::getenv("ORV_BROWSER_NOTES");
    if (notes == nullptr) return 2;
    (void)orv::WriteFile(std::string(notes) + ".log", std::string("opened ") + argv[1] + "\n");
    (void)orv::WriteFile(std::string(notes) + ".pid", std::to_string(::getpid()) + "\n");
    std::this_thread::sleep_for(std::chrono::seconds(120));
    return 0;
  }
  if (argc < 3) return 2;
  const std::string mode = argv[1];
  const std::string tag = argv[2];
  auto close_logs = orv::setupLogWriters();
  if (!close_logs) {
    std::fprintf(stderr, "setup failed: %s\n", close_logs.error().Message().c_str());
    return 3;
  }
  if (mode == "basic") {
    orv::Printf("printed {}\n", tag);
    orv::Logf("logged {}", tag);
    orv::WriteAll(STDERR_FILENO, "to stderr " + tag + "\n");
    WriteToSystemStderr("system stderr " + tag + "\n");
  } else if (mode == "browser") {
    // Opens an address in the system's browser and quits at once.
    if (auto s = orv::OpenWithDesktop(tag); !s) orv::Printf("open failed: {}\n", s.error().Message());
  } else if (mode == "flood") {
    const std::string line(999, 'x');
    for (int i = 0; i < 4000; ++i) orv::Printf("{}\n", line);
  } else if (mode == "full") {
    // Prints far more than a pipe holds while the log folder is full, then
    // waits for a line on standard input (the disk has been freed) and
    // prints once more.
    const std::string line(999, 'x');
    for (int i = 0; i < 1000; ++i) orv::Printf("{}\n", line);
    orv::Printf("{} while full\n", tag);
    std::string answer;
    for (char c = 0; ::read(STDIN_FILENO, &c, 1) == 1 && c != '\n';) answer += c;
    orv::Printf("{} after {}\n", tag, answer);
    orv::Logf("logged {} after {}", tag, answer);
  }
  (*close_logs)();
  return 0;
}
