// The demo game "Krelon": records how it was started, then runs until it is
// told to stop. Tests read the record to see the arguments the launcher
// passed, the "-aicst=" session token included.
//
// The record is one JSON line per start, appended to the file named by
// ORVANTA_DEMO_GAME_LOG, else to "launch-log.jsonl" beside the program.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "base/fs.h"
#include "base/json.h"
#include "base/log.h"
#include "base/time.h"
#include "launch_record.h"

namespace {

using orv::demo_game::LaunchRecord;

std::string LogPath() {
  if (const char* env = ::getenv("ORVANTA_DEMO_GAME_LOG"); env != nullptr && *env != '\0') return env;
  char self[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (n <= 0) return "launch-log.jsonl";
  return orv::JoinPath(orv::DirName(std::string(self, static_cast<size_t>(n))), "launch-log.jsonl");
}

// The product version, where the launcher reads it in a Linux program: a note
// named "Orvanta" in the section ".note.orvanta.version". The devstack writes
// each published version's label over the placeholder.
struct VersionNote {
  uint32_t namesz = 8;
  uint32_t descsz = 32;
  uint32_t type = 1;
  char name[8] = "Orvanta";
  char desc[32] = "@@ORVANTA-PRODUCT-VERSION@@";
};
[[gnu::section(".note.orvanta.version"), gnu::used, gnu::aligned(4)]] const VersionNote kVersionNote{};

}  // namespace

int main(int argc, char** argv) {
  // Blocked before anything else, so a stop request that comes early waits for sigwait.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  LaunchRecord rec;
  rec.Args.assign(argv + 1, argv + argc);
  rec.Pid = ::getpid();
  rec.Cwd = orv::CurrentDir().value_or("");
  rec.Started = orv::Timestamp::FromSystem(std::chrono::system_clock::now());
  auto line = orv::EncodeJson(rec, orv::JsonStyle{.trailing_newline = true});
  const std::string path = LogPath();
  // The arguments hold a session token: the record is for its owner only.
  orv::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  if (!line || !fd.Valid() || !orv::WriteAll(fd.Get(), *line)) {
    orv::Logf("krelon: cannot record the launch in {}", path);
    return 1;
  }
  (void)fd.Close();
  orv::Printf("Krelon is running (pid {}); stop it with SIGTERM or Ctrl-C.\n", rec.Pid);

  int sig = 0;
  sigwait(&stop, &sig);
  return 0;
}
