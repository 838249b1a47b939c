// The demo game "Krelon": records how it was started, then runs until it is
// told to stop. Tests read the record to see the arguments the launcher
// passed, the "-aicst=" session token included.
//
// The record is one JSON line per start, appended to the file named by
// ORVANTA_DEMO_GAME_LOG, else to "launch-log.jsonl" beside the program.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/fs.h"
#include "base/json.h"
#include "base/log.h"
#include "base/quit_request.h"
#include "base/time.h"
#include "launch_record.h"

namespace {

using orv::demo_game::LaunchRecord;

std::string LogPath() {
  if (const char* env = ::getenv("ORVANTA_DEMO_GAME_LOG"); env != nullptr && *env != '\0') return env;
  auto self = orv::ExecutablePath();
  if (!self) return "launch-log.jsonl";
  return orv::JoinPath(orv::DirName(*self), "launch-log.jsonl");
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
  // Held before anything else, so a stop request that comes early waits to be taken below.
  orv::HoldQuitRequests({.hang_up = true});

  LaunchRecord rec;
  rec.Args.assign(argv + 1, argv + argc);
  rec.Pid = ::getpid();
  rec.Cwd = orv::CurrentDir().value_or("");
  rec.Started = orv::Timestamp::FromSystem(std::chrono::system_clock::now());
  auto line = orv::EncodeJson(rec, orv::JsonStyle{.trailing_newline = true});
  const std::string path = LogPath();
  // The arguments hold a session token: the record is for its owner only.
  auto fd = orv::OpenFile(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (!line || !fd || !orv::WriteAll(fd->Get(), *line)) {
    orv::Logf("krelon: cannot record the launch in {}", path);
    return 1;
  }
  (void)fd->Close();
  orv::Printf("Krelon is running (pid {}); stop it with SIGTERM or Ctrl-C.\n", rec.Pid);

  orv::WaitForQuitRequest();
  return 0;
}
