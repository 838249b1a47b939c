// Moves a branch with the game library in a process of its own and stops
// for good the moment the folder has been renamed, before the branch's
// record names the new place: "renamed" on standard output says so, and the
// test kills the process there, as a crash would.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "api/api_client.h"
#include "base/bus.h"
#include "platform/credentials/credential_store.h"
#include "services/game_library/game_library_service.h"
#include "test_util/memory_credential_store.h"

namespace {

class StopAfterRename final : public orv::Frontend {
 public:
  void EmitRaw(std::string_view /*event*/, std::string data_json) override {
    if (data_json.find(R"("State":"done")") == std::string::npos) return;
    std::printf("renamed\n");
    std::fflush(stdout);
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  std::optional<std::string> ClipboardText() override { return std::nullopt; }
};

}  // namespace

int main(int argc, char** argv) {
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
