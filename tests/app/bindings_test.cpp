// The launcher's own list of bindings, called as the pages call it: the game
// settings, the terms-of-service page, favourite servers and the server
// manager's boxes.
#include "app/bindings.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "api/api_client.h"
#include "services/app_state/app_state_service.h"
#include "services/game_settings/game_settings_service.h"
#include "services/game_state/game_state_service.h"
#include "services/server_favorites/server_favorites_service.h"
#include "services/server_manager/server_manager_service.h"
#include "shell/ts_gen.h"
#include "test_util/env.h"
#include "test_util/temp_dir.h"

namespace orv {
namespace {

// Every call goes through the registry as JSON text, an argument array in and a JSON value out, so
// the exact strings below pin the field names, their order and their spelling. The steps build on
// one another: the defaults, one accepted save, then refused saves that must leave that save in
// place.
TEST(AppBindingsTest, GameSettingsRoundTripAsThePagesSendThem) {
  TempDir tmp;
  game::GameSettingsStore store(tmp.Path());
  GameSettingsService settings(store);
  shell::BindingRegistry r;
  DeclareBindings(r);
  ProvideServices(r, BoundServices{.game_settings = &settings});

  // Nothing has been saved in the fresh folder, so these are the defaults. A failed call turns
  // into "?", which can never equal the JSON, and so fails the comparison.
  EXPECT_EQ(r.Call("GameSettingsService", "GetGameSettings", "[]").value_or("?"),
            R"({"MaxDownloadSpeedKbps":0,"DownloadThreads":0,"UnpackerThreads":0,"DesktopNotifications":true,)"
            R"("WhileGameRuns":"limit","WhileGameRunsLimitKbps":2000})");
  // All six values differ from the defaults above, for example 2048 against 0 and "pause" against
  // "limit", so a field lost on the way in or out would show up in the next read. A save has no
  // value to return, and its answer is the JSON null.
  EXPECT_EQ(
      r.Call("GameSettingsService", "SaveGameSettings",
             R"([{"MaxDownloadSpeedKbps":2048,"DownloadThreads":4,"UnpackerThreads":2,"DesktopNotifications":false,)"
             R"("WhileGameRuns":"pause","WhileGameRunsLimitKbps":500}])")
          .value_or("?"),
      "null");
  EXPECT_EQ(r.Call("GameSettingsService", "GetGameSettings", "[]").value_or("?"),
            R"({"MaxDownloadSpeedKbps":2048,"DownloadThreads":4,"UnpackerThreads":2,"DesktopNotifications":false,)"
            R"("WhileGameRuns":"pause","WhileGameRunsLimitKbps":500})");

  struct Case {
    const char* args;
    const char* want;
  };
  // The numbers lie one step outside their range: -1 below 0, 65 above 64, 0 below 1. Each case
  // sends a single field and expects the message about that field, so the fields left out must not
  // be refused in its place.
  for (const Case& c : {Case{R"([{"MaxDownloadSpeedKbps":-1}])", "download speed limit must not be negative"},
                        Case{R"([{"UnpackerThreads":65}])", "unpacker threads must be at most 64"},
                        Case{R"([{"WhileGameRuns":"slow"}])",
                             R"(while the game runs, downloads must be "keep", "limit" or "pause", not "slow")"},
                        Case{R"([{"WhileGameRunsLimitKbps":0}])",
                             "the download limit while the game runs must be at least 1 kbit/s"}}) {
    auto got = r.Call("GameSettingsService", "SaveGameSettings", c.args);
    // This has to be an ASSERT: the error on the next line may be read only when the call has
    // failed.
    ASSERT_FALSE(got) << c.args;
    EXPECT_EQ(got.error().Message(), c.want);
  }
  // This looks into the store itself, past the service and the JSON.
  EXPECT_EQ(store.Get(), (game::GameSettings{.MaxDownloadSpeedKbps = 2048,
                                             .DownloadThreads = 4,
                                             .UnpackerThreads = 2,
                                             .DesktopNotifications = false,
                                             .WhileGameRuns = "pause",
                                             .WhileGameRunsLimitKbps = 500}))
      << "refused saves change nothing";
}

TEST(AppBindingsTest, TermsAndPasswordResetPagesComeFromTheInstallationSettings) {
  // Settings are read once, on first use: this test must be the first to read them.
  SetEnv("ORVANTA_TERMS_URL", "http://127.0.0.1:9/terms-of-service");
  SetEnv("ORVANTA_RESET_PASSWORD_URL", "http://127.0.0.1:9/forgot-password");
  AppStateService app_state;
  shell::BindingRegistry r;
  DeclareBindings(r);
  ProvideServices(r, BoundServices{.app_state = &app_state});
  // The answer is a JSON string, so the quotes are part of the expected text.
  EXPECT_EQ(r.Call("AppStateService", "GetTermsOfServiceURL", "[]").value_or("?"),
            R"("http://127.0.0.1:9/terms-of-service")");
  EXPECT_EQ(r.Call("AppStateService", "GetResetPasswordURL", "[]").value_or("?"),
            R"("http://127.0.0.1:9/forgot-password")");
}

TEST(AppBindingsTest, FavoriteServersAndGardenBoxesAsThePagesCallThem) {
  TempDir tmp;
  auto api = api::NewApiClient("http://127.0.0.1:9");
  ASSERT_TRUE(api) << api.error().Message();
  // The first star opens the Result and the second the pointer inside it, which is why the ASSERT
  // comes before.
  ServerFavoritesService favorites(**api, tmp.Path());
  ServerManagerService manager(**api, GardenSettings{.LabelA = "North rack", .LabelB = "South rack"});
  shell::BindingRegistry r;
  DeclareBindings(r);
  ProvideServices(r, BoundServices{.server_favorites = &favorites, .server_manager = &manager});

  // Signed out, so the arguments are read and then refused by the service.
  for (const auto& [method, args] :
       {std::pair{"SetFavoriteServer", R"([1,"101",true])"}, std::pair{"ListFavoriteServers", "[1]"}}) {
    auto got = r.Call("ServerFavoritesService", method, args);
    ASSERT_FALSE(got) << method;
    // The exact message tells the service's own refusal from a call that failed for another
    // reason, such as arguments that could not be decoded.
    EXPECT_EQ(got.error().Message(), "you are not authenticated") << method;
  }
  EXPECT_FALSE(r.Call("ServerFavoritesService", "SetFavoriteServer", R"([1,101,true])")) << "the id travels as text";

  // This call works while signed out. The keys are A and B, and the labels are the ones given to
  // the manager above.
  EXPECT_EQ(r.Call("ServerManagerService", "ListGardens", "[]").value_or("?"),
            R"([{"key":"A","label":"North rack"},{"key":"B","label":"South rack"}])");
}

TEST(AppBindingsTest, TheGameStatesAreNamedConstantsForThePages) {
  shell::BindingRegistry registry;
  DeclareBindings(registry);
  // No services are provided here: the generator works from the declarations alone.
  const std::string ts = shell::GenerateTypeScript(registry, "../runtime/bridge");
  // The block is searched for as one piece, so a renamed, added or reordered state fails the test,
  // while the rest of the output may change freely. The type shares the constant's name and is the
  // union of its values, such as "running".
  EXPECT_NE(ts.find("export const GameState = {\n"
                    "  Unknown: \"unknown\",\n"
                    "  Uninstalled: \"uninstalled\",\n"
                    "  Installed: \"installed\",\n"
                    "  InstallerInitialized: \"installer_initialized\",\n"
                    "  InstallerInstalling: \"installer_installing\",\n"
                    "  InstallerPaused: \"installer_paused\",\n"
                    "  InstallerValidating: \"installer_validating\",\n"
                    "  Running: \"running\",\n"
                    "} as const;\n"
                    "export type GameState = (typeof GameState)[keyof typeof GameState];\n"),
            std::string::npos)
      << ts;
}

}  // namespace
}  // namespace orv
