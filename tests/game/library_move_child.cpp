// Moves an install in a process of its own and stops for good at a chosen
// moment, so the test can kill it there, as a crash would:
//   library_move_child <data dir> <app> <branch> <to>
//     moves the branch with the game library and stops the moment the folder
//     has been renamed, before the branch's record names the new place
//     ("renamed" on standard output says so);
//   library_move_child --copy <from> <to>
//     moves the folder alone and stops once its second file has been copied
//     ("half-way").
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "api/api_client.h"
#include "base/bus.h"
#include "installer/installer.h"
#include "platform/credentials/credential_store.h"
#include "services/game_library/game_library_service.h"
#include "services/game_library/install_folder.h"
#include "test_util/memory_credential_store.h"

namespace {

// The note goes out without a line break, which Windows would write as two bytes.
[[noreturn]] void StopHere(const char* note) {
  std::printf("%s", note);
  std::fflush(stdout);
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

class StopAfterRename final : public orv::Frontend {
 public:
  void EmitRaw(std::string_view /*event*/, std::string data_json) override {
    if (data_json.find(R"("State":"done")") != std::string::npos) StopHere("renamed");
  }
  std::optional<std::string> ClipboardText() override { return std::nullopt; }
};

int CopyHalf(const std::string& from, const std::string& to) {
  auto manifest = orv::installer::GetLocalManifest(from);
  if (!manifest) {
    std::printf("%s\n", manifest.error().Message().c_str());
    return 3;
  }
  auto moved = orv::library::MoveInstallFolder(from, to, *manifest, [](const orv::library::MoveProgress& p) {
    if (p.FilesDone == 2) StopHere("half-way");
  });
  std::printf("%s\n", moved ? "moved" : moved.error().Message().c_str());
  return moved ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--copy") == 0) return CopyHalf(argv[2], argv[3]);
  if (argc != 5) return 2;
  const std::string data_dir = argv[1], app = argv[2], branch = argv[3], to = argv[4];
  orv::MemoryCredentialStore credentials;
  orv::Bus bus;
  orv::game::ConfigStore store(data_dir, credentials, bus);
  // Nothing here talks to the account API.
  auto api = orv::api::NewApiClient("http://127.0.0.1:9");
  if (!api) return 3;
  orv::GameInstallService install(**api, orv::GameInstallService::Options{.store = &store});
  orv::GameStartService start(**api, store);
  orv::GameStateService state(install, start, store);
  StopAfterRename frontend;
  orv::GameLibraryService library(install, state, store, {.frontend = &frontend});
  auto moved = library.MoveInstall(app, branch, to);
  std::printf("%s\n", moved ? "moved" : moved.error().Message().c_str());
  return moved ? 0 : 1;
}
