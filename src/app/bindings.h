// The one list of what the pages may call. The running launcher supplies the
// instances (ProvideServices); the build-time generator of the pages'
// TypeScript definitions reads the same declarations without any.
#pragma once

#include "shell/bindings.h"

namespace orv {

class AppStateService;
class BindingDummyService;
class GameBranchService;
class GameInstallService;
class GameLibraryService;
class GameSettingsService;
class GameStartService;
class GameStateService;
class InstallUtil;
class LauncherUpdaterService;
class PublisherService;
class ServerBrowserService;
class ServerFavoritesService;
class ServerManagerService;
class UserService;
class ViewService;

// Declares every bound service and its operations, in binding order.
void DeclareBindings(shell::BindingRegistry& registry);

struct BoundServices {
  BindingDummyService* binding_dummy = nullptr;
  AppStateService* app_state = nullptr;
  GameBranchService* game_branch = nullptr;
  GameInstallService* game_install = nullptr;
  GameLibraryService* game_library = nullptr;
  GameSettingsService* game_settings = nullptr;
  GameStartService* game_start = nullptr;
  GameStateService* game_state = nullptr;
  LauncherUpdaterService* launcher_updater = nullptr;
  InstallUtil* install_util = nullptr;
  UserService* user = nullptr;
  PublisherService* publisher = nullptr;
  ServerBrowserService* server_browser = nullptr;
  ServerFavoritesService* server_favorites = nullptr;
  ServerManagerService* server_manager = nullptr;
  ViewService* view = nullptr;
};
void ProvideServices(shell::BindingRegistry& registry, const BoundServices& services);

}  // namespace orv
